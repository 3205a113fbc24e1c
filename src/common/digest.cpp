/*
 * Computes SHA-256 through OpenSSL's EVP interface and returns it as lower-case hexadecimal. Both
 * free functions go through one helper, which feeds a fresh digest object and finishes it once.
 */
#include "common/digest.h"

#include <openssl/evp.h>

#include "common/hex.h"

#include <memory>
#include <stdexcept>

namespace qm {

void Sha256::Free::operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    // Allocation failure of a digest context leaves nothing sensible to do.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }

std::string Sha256::hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finalising ends the context's use, so nothing may be fed after this. For SHA-256 the length
    // comes back as 32, giving 64 digits.
    EVP_DigestFinal_ex(ctx_.get(), out, &len);
    return to_hex(out, len);
}

namespace {

std::string digest_of(std::initializer_list<std::string_view> parts) {
    Sha256 digest;
    bool first = true;
    for (std::string_view part : parts) {
        // The length is given explicitly because the literal alone would count as empty. The
        // separator keeps {"ab", "c"} apart from {"a", "bc"}. A single part gets none, so its
        // digest is the plain one.
        if (!first) digest.update(std::string_view("\0", 1));
        first = false;
        digest.update(part);
    }
    return digest.hex();
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return digest_of({bytes}); }

std::string sha256_hex_parts(std::initializer_list<std::string_view> parts) { return digest_of(parts); }

}  // namespace qm
