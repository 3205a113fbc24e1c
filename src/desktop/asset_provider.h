#pragma once
// The page's files, compiled into the program as brotli streams in one constant table, and the
// digests the shell may add to a served page's content security policy.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

struct AssetEntry {
    std::string_view path;                   // the file's name under the page folder, with a leading slash
    std::span<const std::uint8_t> compressed;  // one complete brotli stream
};

using AssetTable = std::span<const AssetEntry>;

struct CspDigests {
    std::vector<std::string> page;    // the page's own
    std::vector<std::string> global;  // for every page
};

class AssetProvider {
public:
    // `page_digests`: (path, digests) pairs; hash sources in the policy's form.
    AssetProvider(AssetTable table, std::vector<std::string> global_digests,
                  std::vector<std::pair<std::string, std::vector<std::string>>> page_digests);

    // Called once by the shell; there is nothing to prepare.
    void setup() const {}
    // The decompressed bytes of the file at exactly `path` (letter case counts), or none when the
    // table has no such file or its stream is damaged or cut short.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
    // Every (path, compressed bytes) pair, in table order.
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list() const;
    CspDigests csp_digests(std::string_view path) const;

private:
    AssetTable table_;
    std::vector<std::string> global_digests_;
    std::vector<std::pair<std::string, std::vector<std::string>>> page_digests_;
};

// The largest file a lookup decodes; a stream that would grow past it answers none.
inline constexpr std::size_t kMaxAssetBytes = std::size_t{64} << 20;

// Decodes one whole brotli stream through a 4096-byte window; none when it fails, stops early or
// is followed by other bytes.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed,
                                                       std::size_t max_bytes = kMaxAssetBytes);

// The policy's hash-source form of a SHA-256 digest: 'sha256-<44 Base64 characters>'.
std::string sha256_hash_source(std::string_view bytes);

// The product's provider over `table`: the one global digest is that of the script the shell
// injects into its pages; "/index.html" has no digests of its own.
AssetProvider product_asset_provider(AssetTable table);

}  // namespace qm
