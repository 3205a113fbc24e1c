// Domain to ASCII through ICU's UTS #46 implementation, the one browsers use.

#include <unicode/uidna.h>

#include "common/url_host.h"

namespace qm::url_detail {
namespace {

class Uts46 {
public:
    Uts46() {
        UErrorCode status = U_ZERO_ERROR;
        // Not transitional; CheckBidi and CheckJoiners on; no STD3 rules, no hyphen or DNS length checks.
        idna_ = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        if (U_FAILURE(status)) idna_ = nullptr;
    }
    ~Uts46() {
        if (idna_ != nullptr) uidna_close(idna_);
    }
    Uts46(const Uts46&) = delete;
    Uts46& operator=(const Uts46&) = delete;

    // ICU's UTS46 object is immutable and safe to share between threads.
    const UIDNA* get() const { return idna_; }

private:
    UIDNA* idna_ = nullptr;
};

// Errors that only CheckHyphens or VerifyDnsLength would raise; the URL Standard turns both off.
constexpr uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool needs_uts46(std::string_view domain) {
    std::size_t label_start = 0;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        if (static_cast<unsigned char>(domain[i]) >= 0x80) return true;
        if (domain[i] == '.') label_start = i + 1;
        if (i == label_start + 3 && (domain[label_start] | 0x20) == 'x' && (domain[label_start + 1] | 0x20) == 'n' &&
            domain[label_start + 2] == '-' && domain[label_start + 3] == '-')
            return true;
    }
    return false;
}

Result<std::string> uts46_to_ascii(std::string_view domain) {
    static const Uts46 uts46;
    if (uts46.get() == nullptr) return Error("international domain names are not available");
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(uts46.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                      out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) return Error("invalid international domain name");
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return Error("invalid international domain name");
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
    std::string ascii;
    if (needs_uts46(domain)) {
        QM_TRY_ASSIGN(ascii, uts46_to_ascii(domain));
    } else {
        // For plain ASCII without punycode labels the mapping is just lower-casing.
        ascii.assign(domain);
        for (char& c : ascii) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    if (ascii.empty()) return Error("empty host");
    for (char c : ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return Error("invalid domain character");
    }
    return ascii;
}

}  // namespace qm::url_detail
