#pragma once
// Lower-case hexadecimal SHA-256 digests.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace qm {

// A digest fed in pieces, for input too large to hold at once.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed so far; the object is spent afterwards.
    std::string hex();

private:
    struct Free {
        void operator()(evp_md_ctx_st* c) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

std::string sha256_hex(std::string_view bytes);

// The digest of the parts joined by exactly one zero byte (none after the last part).
std::string sha256_hex_parts(std::initializer_list<std::string_view> parts);

}  // namespace qm
