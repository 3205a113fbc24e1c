/*
 * Finds embedded files by path, unpacks them anew on each request and makes the hash sources that
 * go with them. The provider keeps only a view of the table, so the table must outlive it. Nothing
 * changes after construction, and a lookup stores no decoded bytes.
 */
#include "desktop/asset_provider.h"

#include <brotli/decode.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>

#include "desktop/page_scripts.h"

namespace qm {

AssetProvider::AssetProvider(AssetTable table, std::vector<std::string> global_digests,
                             std::vector<std::pair<std::string, std::vector<std::string>>> page_digests)
    : table_(table), global_digests_(std::move(global_digests)), page_digests_(std::move(page_digests)) {}

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view path) const {
    // The first entry with an equal path decides. A stream that fails to decode gives the same
    // empty answer as an absent path.
    for (const AssetEntry& entry : table_)
        if (entry.path == path) return brotli_decode(entry.compressed);
    return std::nullopt;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> AssetProvider::list() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
    out.reserve(table_.size());
    for (const AssetEntry& entry : table_) out.emplace_back(entry.path, entry.compressed);
    return out;
}

CspDigests AssetProvider::csp_digests(std::string_view path) const {
    CspDigests out;
    out.global = global_digests_;
    // A page without an entry still gets the global digests; with duplicate entries the last one
    // wins, because each match replaces the list.
    for (const auto& [page, digests] : page_digests_)
        if (page == path) out.page = digests;
    return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed,
                                                       std::size_t max_bytes) {
    // Ties the decoder to the scope, so every return below frees it.
    struct Destroy {
        void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
    };
    std::unique_ptr<BrotliDecoderState, Destroy> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(std::min(compressed.size(), max_bytes));
    std::array<std::uint8_t, 4096> window;
    const std::uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    for (;;) {
        // The output window starts afresh each round while the input position carries over. A
        // 10,000-byte file, for instance, comes out as 4096, 4096 and 1808 bytes when each round
        // fills the window.
        std::uint8_t* next_out = window.data();
        std::size_t available_out = window.size();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        const std::size_t produced = window.size() - available_out;
        // Checked before the append, so `out` never grows past the limit; a file of exactly
        // `max_bytes` still passes.
        if (out.size() + produced > max_bytes) return std::nullopt;
        out.insert(out.end(), window.data(), window.data() + produced);
        switch (result) {
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_SUCCESS:
                // One complete stream and nothing after it.
                if (available_in != 0) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input read: the stream is cut short
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

std::string sha256_hash_source(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // The length macro counts the terminating zero: 32 digest bytes give 44 characters, hence 45
    // here, and the string built below stops at that zero.
    char base64[sodium_base64_ENCODED_LEN(SHA256_DIGEST_LENGTH, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

AssetProvider product_asset_provider(AssetTable table) {
    // The digest must cover exactly the bytes that are injected, since a browser compares the hash
    // of the script text. The empty list for "/index.html" gives the same result as having no
    // entry.
    return AssetProvider(table, {sha256_hash_source(injected_page_script())}, {{"/index.html", {}}});
}

}  // namespace qm
