#include "common/digest.h"

#include <openssl/evp.h>

#include "common/hex.h"

#include <memory>
#include <stdexcept>

namespace qm {
namespace {

struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string digest_of(std::initializer_list<std::string_view> parts) {
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    // Allocation failure of a digest context leaves nothing sensible to do.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    bool first = true;
    for (std::string_view part : parts) {
        if (!first) EVP_DigestUpdate(ctx.get(), "\0", 1);
        first = false;
        EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &len);
    return to_hex(out, len);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return digest_of({bytes}); }

std::string sha256_hex_parts(std::initializer_list<std::string_view> parts) { return digest_of(parts); }

}  // namespace qm
