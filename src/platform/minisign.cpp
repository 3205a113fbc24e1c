/*
 * Parses minisign keys and signatures and checks messages or files against them with libsodium.
 * Both parsers normalise their input through file_text, split it with lines_of and decode
 * fixed-size fields. Both verifiers then run check_ready, choose between the raw message and its
 * BLAKE2b hash, and finish in verify_signed, which also covers the trusted comment.
 * trusted_comment_version does no verification of its own, so call it only on a signature that has
 * passed.
 */
#include "platform/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/fs_error.h"
#include "common/sodium_ready.h"
#include "common/unique_fd.h"
#include "common/utf8.h"

namespace qm::platform {
namespace {

// libsodium reads fixed lengths through bare pointers, so these arrays must match its sizes
// exactly.
static_assert(sizeof(MinisignPublicKey{}.key) == crypto_sign_PUBLICKEYBYTES);
static_assert(sizeof(MinisignSignature{}.signature) == crypto_sign_BYTES);

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";
constexpr std::size_t kFileChunk = 64 * 1024;

}  // namespace

Error signature_error(SignatureFailure kind) {
    const char* message = "";
    switch (kind) {
        case SignatureFailure::kKeyMissing: message = "本程序未配置更新签名公钥，无法验证更新包"; break;
        case SignatureFailure::kKeyFormat: message = "更新签名公钥格式无效"; break;
        case SignatureFailure::kSignatureEncoding: message = "更新包签名不是有效的 Base64 文本"; break;
        case SignatureFailure::kSignatureFormat: message = "更新包签名不是有效的 minisign 签名"; break;
        case SignatureFailure::kOtherKey: message = "更新包签名来自其他密钥"; break;
        case SignatureFailure::kBadSignature: message = "更新包签名与包内容不符"; break;
        case SignatureFailure::kBadGlobalSignature: message = "更新包签名的可信注释已被改动"; break;
        case SignatureFailure::kNoVersion: message = "更新包签名未注明版本"; break;
        case SignatureFailure::kVersionMismatch: message = "更新包签名注明的版本与发布信息不符"; break;
    }
    // The enumerator doubles as the error code, which lets signature_failure recover the cause
    // later.
    return Error(message, static_cast<int>(kind));
}

namespace {

std::optional<std::string> base64_decode(std::string_view text) {
    // Three bytes for every four characters, plus three for a remainder: the 56 characters of a
    // key line get 45 bytes of room for 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    // With no ignored characters and no end pointer, a line break or trailing text inside the
    // Base64 fails the decode instead of cutting it short.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// The file text itself, or the file text decoded from Base64; either way it must be UTF-8 text.
std::optional<std::string> file_text(std::string_view text) {
    // Trimming comes first because the strict decoder would reject the newline that usually ends a
    // file.
    text = trim_white_space(text);
    std::optional<std::string> out;
    if (text.starts_with(kUntrustedPrefix)) {
        out = std::string(text);
    } else {
        out = base64_decode(text);
    }
    if (!out || !is_valid_utf8(*out)) return std::nullopt;
    return out;
}

// The lines of a file text; every line ending (LF or CRLF) is removed and trailing empty lines
// are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them. "a\r\nb\n\n" gives "a" and
    // "b"; an empty line in the middle is kept and so upsets the parsers' line counts.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

template <std::size_t N>
bool decode_exact(std::string_view b64, std::array<unsigned char, N>& out) {
    auto bytes = base64_decode(b64);
    // The exact length is required, so a short field cannot leave part of the array zero and a
    // long one is not cut.
    if (!bytes || bytes->size() != N) return false;
    std::memcpy(out.data(), bytes->data(), N);
    return true;
}

bool is_field_separator(char c) { return c == ' ' || c == '\t'; }

Status verify_global(const MinisignPublicKey& key, const MinisignSignature& sig) {
    // Covering the signature bytes together with the comment ties the two: a comment taken from
    // another signature by the same key fails here.
    std::string covered(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    covered += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(covered.data()),
                                    covered.size(), key.key.data()) != 0) {
        return signature_error(SignatureFailure::kBadGlobalSignature);
    }
    return ok();
}

Status verify_signed(const MinisignPublicKey& key, const MinisignSignature& sig, const unsigned char* signed_bytes,
                     std::size_t size) {
    // The message signature is checked before the global one, so a changed message is reported as
    // kBadSignature even if the comment was changed too.
    if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes, size, key.key.data()) != 0) {
        return signature_error(SignatureFailure::kBadSignature);
    }
    return verify_global(key, sig);
}

Status check_ready(const MinisignPublicKey& key, const MinisignSignature& sig) {
    if (!sodium_ready()) return Error("无法初始化签名校验");
    // The key id only gives a clearer cause for a wrong key; the signature check still decides.
    if (sig.key_id != key.key_id) return signature_error(SignatureFailure::kOtherKey);
    return ok();
}

Status read_some(int fd, const std::filesystem::path& file, char* buffer, std::size_t size, std::size_t& got) {
    while (true) {
        ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fs_error(file, errno);
        // May be less than the size asked for; only 0 means end of file.
        got = static_cast<std::size_t>(n);
        return ok();
    }
}

}  // namespace

std::optional<SignatureFailure> signature_failure(const Error& error) {
    const int code = error.code();
    // Relies on the enumerators being consecutive, with kKeyMissing first and kVersionMismatch
    // last. A cause added after the last one needs this bound moved.
    if (code < static_cast<int>(SignatureFailure::kKeyMissing) ||
        code > static_cast<int>(SignatureFailure::kVersionMismatch)) {
        return std::nullopt;
    }
    return static_cast<SignatureFailure>(code);
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    // Blank text is told apart before decoding, so an unset key is reported as missing rather than
    // malformed.
    if (trim_white_space(text).empty()) return signature_error(SignatureFailure::kKeyMissing);
    auto decoded = file_text(text);
    if (!decoded) return signature_error(SignatureFailure::kKeyFormat);
    const auto lines = lines_of(*decoded);
    // 2 algorithm bytes, 8 of key id and 32 of key make 42, hence the offsets 2 and 10 below.
    std::array<unsigned char, 42> raw{};
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix) || !decode_exact(lines[1], raw) ||
        raw[0] != 'E' || raw[1] != 'd') {
        return signature_error(SignatureFailure::kKeyFormat);
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw.data() + 10, key.key.size());
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    auto decoded = file_text(text);
    if (!decoded) return signature_error(SignatureFailure::kSignatureEncoding);
    const auto lines = lines_of(*decoded);
    // Same layout as the key, with a 64-byte signature at offset 10: 2 + 8 + 64 = 74.
    std::array<unsigned char, 74> raw{};
    MinisignSignature sig;
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !decode_exact(lines[1], raw) ||
        !lines[2].starts_with(kTrustedPrefix) || !decode_exact(lines[3], sig.global_signature)) {
        return signature_error(SignatureFailure::kSignatureFormat);
    }
    if (raw[0] != 'E' || (raw[1] != 'D' && raw[1] != 'd')) return signature_error(SignatureFailure::kSignatureFormat);
    // Only the second letter's case selects the form, and this flag later decides what the
    // verifiers feed to the signature check.
    sig.prehashed = raw[1] == 'D';
    std::memcpy(sig.key_id.data(), raw.data() + 2, sig.key_id.size());
    std::memcpy(sig.signature.data(), raw.data() + 10, sig.signature.size());
    // Copied because the line views die with the decoded text. It must stay byte for byte as read,
    // since the global signature covers it.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    return sig;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view message) {
    QM_TRY(check_ready(key, sig));
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    if (!sig.prehashed) return verify_signed(key, sig, bytes, message.size());
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    // Unkeyed and at the full 64 bytes, as the prehashed form demands; another length would fail
    // every signature.
    crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
    return verify_signed(key, sig, hash.data(), hash.size());
}

Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                            const std::filesystem::path& file) {
    QM_TRY(check_ready(key, sig));
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file check then refuses.
    // That check uses the open descriptor, so it concerns the very file that is read.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return fs_error(file, errno);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return fs_error(file, errno);
    if (!S_ISREG(st.st_mode)) return fs_error(file, EINVAL);

    std::vector<char> buffer(kFileChunk);
    std::size_t got = 0;
    if (!sig.prehashed) {
        // The legacy form signs the message itself, so it has to be read whole.
        std::string message;
        do {
            QM_TRY(read_some(fd.get(), file, buffer.data(), buffer.size(), got));
            message.append(buffer.data(), got);
        } while (got > 0);
        return verify_signed(key, sig, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // The last pass adds zero bytes, which leaves the hash unchanged. Pieces of any size give the
    // same hash as verify_minisign computes in one call.
    do {
        QM_TRY(read_some(fd.get(), file, buffer.data(), buffer.size(), got));
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), got);
    } while (got > 0);
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return verify_signed(key, sig, hash.data(), hash.size());
}

Result<std::string> trusted_comment_version(std::string_view trusted_comment) {
    // Being set, not being non-empty, marks a version as seen, so "version: version:1.2" counts as
    // two and is refused.
    std::optional<std::string_view> version;
    std::size_t pos = 0;
    while (pos < trusted_comment.size()) {
        if (is_field_separator(trusted_comment[pos])) {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < trusted_comment.size() && !is_field_separator(trusted_comment[end])) ++end;
        // In "timestamp:5\tversion:1.2" the fields are "timestamp:5" and "version:1.2", giving
        // "1.2". A field such as "myversion:1.2" does not count, as the prefix must open the
        // field.
        std::string_view field = trusted_comment.substr(pos, end - pos);
        pos = end;
        if (!field.starts_with(kVersionField)) continue;
        // A repeat is refused even when both values agree; it shares the kNoVersion code but has
        // its own message.
        if (version) return Error("更新包签名注明了不止一个版本", static_cast<int>(SignatureFailure::kNoVersion));
        version = field.substr(kVersionField.size());
    }
    if (!version || version->empty()) return signature_error(SignatureFailure::kNoVersion);
    return std::string(*version);
}

}  // namespace qm::platform
