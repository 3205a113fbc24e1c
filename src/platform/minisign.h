#pragma once
// minisign public keys and signatures (Ed25519) and their verification.
//
// A key or a signature is accepted in two forms: the file text itself, or the Base64 of the whole
// file text (how the build setting and the release description carry them). The file text starts
// with the line "untrusted comment: "; a public key's second line is the Base64 of "Ed", the 8-byte
// key id and the 32-byte key; a signature's second line is the Base64 of the algorithm ("ED":
// BLAKE2b-512 of the message is signed, "Ed": the message itself), the key id and the 64-byte
// signature, its third line "trusted comment: " and the comment, its fourth line the Base64 of the
// global signature over the 64 signature bytes followed by the comment. Lines end in LF or CRLF;
// nothing but empty lines may follow.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qm::platform {

// Error::code() of every verification failure, one per cause.
enum class SignatureFailure : int {
    kKeyMissing = 0x4d530001,  // no public key configured
    kKeyFormat,                // not a minisign public key
    kSignatureEncoding,        // neither signature text nor Base64 of UTF-8 text
    kSignatureFormat,          // not a minisign signature, or an unknown algorithm
    kOtherKey,                 // signed with another key than the configured one
    kBadSignature,             // the message was changed (or the signature)
    kBadGlobalSignature,       // the trusted comment was changed
    kNoVersion,                // the trusted comment names no version, or several
    kVersionMismatch,          // it names another version than the release announces
};

// The error of one cause, with its message and code.
Error signature_error(SignatureFailure kind);

// The cause of a verification failure; none for any other error (say, a file that cannot be read).
std::optional<SignatureFailure> signature_failure(const Error& error);

using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    MinisignKeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // without its prefix; trust it only after verification
    std::array<unsigned char, 64> global_signature{};
};

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Key id, then the signature of the message, then the global signature over the trusted comment.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view message);
// The same over a regular file's content, hashed in pieces for prehashed signatures.
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                            const std::filesystem::path& file);

// The version a trusted comment states. The comment is split into fields at runs of blanks and
// tabs; exactly one field must start with "version:" (lower case) and carry a non-empty value.
Result<std::string> trusted_comment_version(std::string_view trusted_comment);

}  // namespace qm::platform
