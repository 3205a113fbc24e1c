/*
 * Follows page files from their compressed table entry to the response a page receives. The
 * provider looks a path up exactly, decodes the Brotli stream and supplies the script digests;
 * serve_asset() then adds the status, type and policy header. Some tests use the product's
 * embedded table and compare it with the files in the source tree, others an injected table with
 * damaged streams. A stream that does not decode is treated like a path that does not exist, from
 * the decoder up to the 404.
 */
#include "desktop/asset_provider.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "desktop/asset_response.h"
#include "desktop/embedded_assets.h"
#include "desktop/page_scripts.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
    // Room for the worst case, with a little to spare. The size variable carries this capacity
    // into the encoder and the real length out of it.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    // Cuts off the unused room; bytes left after the end of the stream would make the decoder
    // refuse it, as the trailing entry shows.
    out.resize(size);
    return out;
}

// The marker keeps a missing file apart from one that exists but is empty.
std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

std::string ui_file(const std::string& name) { return test::read_file(std::string(QM_SOURCE_DIR) + "/ui/" + name); }

// A large file that needs many output windows, and a damaged copy of one stream.
struct InjectedTable {
    // Members are initialised in the order they are declared, and the later ones read the earlier:
    // big feeds large, large feeds cut, page feeds trailing, and the table takes all four.
    // Reordering them would read members not yet built. The number in each line is i * 7919 %
    // 100003, so i = 13 gives 102947 % 100003 = 2944; the numbers do not repeat, and the text
    // comes to a little under 220,000 bytes.
    std::string big = [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "line " + std::to_string(i * 7919 % 100003) + "\n";
        return s;
    }();
    std::vector<std::uint8_t> page = compress("<p>页</p>");
    std::vector<std::uint8_t> large = compress(big);
    std::vector<std::uint8_t> cut = [this] { return std::vector<std::uint8_t>(large.begin(), large.end() - 9); }();
    // A complete, valid stream followed by one extra byte, to show that decoding to the end is not
    // enough: the input must end there too.
    std::vector<std::uint8_t> trailing = [this] {
        auto v = page;
        v.push_back(0);
        return v;
    }();
    std::vector<AssetEntry> entries = {{"/page.html", page}, {"/large.js", large}, {"/cut.js", cut},
                                       {"/trailing.css", trailing}};
    // The second argument holds digests for every page, the third those that belong to a single
    // path.
    AssetProvider provider{entries, {"'sha256-global'"}, {{"/page.html", {"'sha256-own'"}}}};
};

TEST(AssetProviderTest, EmbeddedFilesAreThePagesFilesByExactPath) {
    AssetProvider assets = product_asset_provider(embedded_asset_table());
    for (const char* name : {"index.html", "app.js", "styles.css"})
        EXPECT_EQ(text_of(assets.get(std::string("/") + name)), ui_file(name)) << name;
    // Paths are compared byte for byte: case counts, the leading slash is required, and "/" does
    // not fall back to the index page.
    for (const char* path : {"/INDEX.HTML", "/Index.html", "/index.htm", "index.html", "/", "", "/index.html/"})
        EXPECT_FALSE(assets.get(path)) << path;

    auto listed = assets.list();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].first, "/app.js");
    EXPECT_EQ(listed[1].first, "/index.html");
    EXPECT_EQ(listed[2].first, "/styles.css");
    // list() hands out the stored bytes still compressed, unlike get(), so they are decoded here
    // before comparing.
    EXPECT_EQ(text_of(brotli_decode(listed[1].second)), ui_file("index.html"));
}

TEST(AssetProviderTest, EveryLookupDecodesItsOwnCopy) {
    InjectedTable t;
    auto first = t.provider.get("/large.js");
    auto second = t.provider.get("/large.js");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(text_of(first), t.big);
    EXPECT_EQ(*first, *second);
    // Both results are alive, so different addresses prove two buffers; a caller may change its
    // copy without affecting the next lookup.
    EXPECT_NE(first->data(), second->data());
}

TEST(AssetProviderTest, CutDamagedOrOversizedStreamsAnswerNothing) {
    InjectedTable t;
    EXPECT_FALSE(t.provider.get("/cut.js"));
    EXPECT_FALSE(t.provider.get("/trailing.css"));
    const std::vector<std::uint8_t> garbage = {0x1b, 0x03, 0xff, 0xff, 0x00, 0x12};
    EXPECT_FALSE(brotli_decode(garbage));
    EXPECT_FALSE(brotli_decode({}));
    // The second argument is the largest output accepted, and it is inclusive: one byte less than
    // the text refuses the stream, the exact size on the next line passes.
    EXPECT_FALSE(brotli_decode(t.large, t.big.size() - 1));
    EXPECT_EQ(text_of(brotli_decode(t.large, t.big.size())), t.big);
}

TEST(AssetProviderTest, DigestsForEveryPageAndThePagesOwn) {
    InjectedTable t;
    EXPECT_EQ(t.provider.csp_digests("/page.html").page, std::vector<std::string>{"'sha256-own'"});
    // A path without digests of its own gets an empty list, while the global ones still come with
    // it.
    EXPECT_EQ(t.provider.csp_digests("/large.js").page, std::vector<std::string>{});
    EXPECT_EQ(t.provider.csp_digests("/large.js").global, std::vector<std::string>{"'sha256-global'"});

    AssetProvider product = product_asset_provider(embedded_asset_table());
    CspDigests index = product.csp_digests("/index.html");
    CspDigests styles = product.csp_digests("/styles.css");
    EXPECT_TRUE(index.page.empty());
    ASSERT_EQ(index.global.size(), 1u);
    EXPECT_EQ(index.global, styles.global);
    const std::string& digest = index.global[0];
    // 8 characters for the opening quote and "sha256-", 44 for the Base64 form of 32 bytes, 1 for
    // the closing quote. The Base64 text ends in a single "=", so the last two characters start at
    // index 51.
    EXPECT_EQ(digest.size(), 53u);
    EXPECT_EQ(digest, sha256_hash_source(injected_page_script()));
    EXPECT_EQ(digest.substr(0, 8), "'sha256-");
    EXPECT_EQ(digest.substr(51), "='");
    // The digest of the empty text, known from the policy's own examples.
    EXPECT_EQ(sha256_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(AssetResponseTest, FilesCarryTheirTypeAndThePolicyWithTheDigests) {
    InjectedTable t;
    // The query and fragment play no part in the lookup. In the resulting policy the page's own
    // digest comes before the global one.
    AssetResponse page = serve_asset(t.provider, "quillmarsh://localhost/page.html?x=1#y", "default-src 'self'; script-src 'self'");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(text_of(page.body), "<p>页</p>");
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(page.headers, (Headers{{"Content-Type", "text/html; charset=utf-8"},
                                     {"Content-Security-Policy",
                                      "default-src 'self'; script-src 'self' 'sha256-own' 'sha256-global'"}}));
    EXPECT_EQ(serve_asset(t.provider, "quillmarsh://localhost/large.js", "x").content_type,
              "text/javascript; charset=utf-8");
    EXPECT_EQ(asset_content_type("/styles.css"), "text/css; charset=utf-8");

    // Five ways to the same empty 404: an unknown path, a foreign host, an entry that is present
    // but cannot be decoded, another scheme, and text that is no address.
    for (const char* missing : {"quillmarsh://localhost/none.html", "quillmarsh://other/page.html",
                                "quillmarsh://localhost/cut.js", "http://localhost/page.html", "not a url"}) {
        AssetResponse r = serve_asset(t.provider, missing, "x");
        EXPECT_EQ(r.status, 404) << missing;
        EXPECT_TRUE(r.body.empty());
    }
}

TEST(AssetResponseTest, DigestsGoIntoScriptSourcesOnly) {
    CspDigests d{{"'a'"}, {"'b'"}};
    EXPECT_EQ(policy_with_digests("default-src 'self'; script-src 'self'; style-src 'self'", d),
              "default-src 'self'; script-src 'self' 'a' 'b'; style-src 'self'");
    // Without a script-src directive none is added, and default-src is not widened in its place.
    EXPECT_EQ(policy_with_digests("default-src 'none'", d), "default-src 'none'");
    EXPECT_EQ(policy_with_digests("script-src 'self'", {}), "script-src 'self'");
}

}  // namespace
}  // namespace qm
