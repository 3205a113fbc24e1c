/*
 * Checks an update package, in memory or on disk, by one shared sequence: parse the key, parse the
 * signature, verify the package bytes, then compare versions. The two public functions differ only
 * in the verifier they pass to verify_with. The first step that fails ends the check with its
 * error.
 */
#include "platform/update_signature.h"

#include "common/version.h"
#include "platform/minisign.h"

namespace qm::platform {
namespace {

Status check_signed_version(const MinisignSignature& sig, std::string_view announced_version) {
    QM_TRY_ASSIGN(std::string signed_text, trusted_comment_version(sig.trusted_comment));
    auto signed_version = parse_server_version(signed_text);
    auto announced = parse_server_version(announced_version);
    // A version that does not parse on either side counts as a mismatch, so two unreadable texts
    // never match each other. Both results are dereferenced only once both are known to hold a
    // value.
    if (!signed_version.ok() || !announced.ok() || *signed_version != *announced) {
        return signature_error(SignatureFailure::kVersionMismatch);
    }
    return ok();
}

// `verify` is called before this returns and is not kept, so the callers' lambdas may capture
// their arguments by reference.
template <class Verify>
Status verify_with(std::string_view public_key, std::string_view signature, std::string_view announced_version,
                   Verify verify) {
    QM_TRY_ASSIGN(MinisignPublicKey key, parse_minisign_public_key(public_key));
    QM_TRY_ASSIGN(MinisignSignature sig, parse_minisign_signature(signature));
    QM_TRY(verify(key, sig));
    // Only now is the trusted comment known to be the signer's.
    return check_signed_version(sig, announced_version);
}

}  // namespace

Status verify_update_package(std::string_view public_key, std::string_view signature, std::string_view package,
                             std::string_view announced_version) {
    return verify_with(public_key, signature, announced_version,
                       [&](const MinisignPublicKey& key, const MinisignSignature& sig) {
                           return verify_minisign(key, sig, package);
                       });
}

Status verify_update_package_file(std::string_view public_key, std::string_view signature,
                                  const std::filesystem::path& package, std::string_view announced_version) {
    return verify_with(public_key, signature, announced_version,
                       [&](const MinisignPublicKey& key, const MinisignSignature& sig) {
                           return verify_minisign_file(key, sig, package);
                       });
}

}  // namespace qm::platform
