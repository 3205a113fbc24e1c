/*
 * Seals short secrets into printable text and opens them again with a key read from a file on each
 * call. The stored form is the prefix followed by base64 of nonce, authentication tag and
 * ciphertext, in that order. protect creates the key file when it is missing and then reads it
 * back; unprotect never creates one, since a new key could not open an old value. Both need
 * sodium_ready to succeed before they use the library.
 */
#include "platform/secret_protector.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "common/fs_error.h"
#include "common/sodium_ready.h"
#include "common/unique_fd.h"
#include "platform/folders.h"

namespace qm::platform {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

constexpr const char* kKeyFileName = "collector-key.bin";
constexpr const char* kProtectFailed = "无法加密保存采集密钥";

Result<Key> read_key(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the file type check below
    // then rejects it.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return fs_error(file, errno);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return fs_error(file, errno);
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(sizeof(Key))) {
        return Error(file.string() + ": 密钥文件已损坏");
    }
    Key key{};
    size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes here means the file became shorter after its size was checked.
        if (n <= 0) return n < 0 ? fs_error(file, errno) : Error(file.string() + ": 密钥文件已损坏");
        got += static_cast<size_t>(n);
    }
    return key;
}

// A write may take only part of the data, so the loop advances by what was taken and retries after
// a signal.
Status write_all(int fd, const unsigned char* data, size_t size, const std::filesystem::path& file) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fs_error(file, errno);
        data += n;
        size -= static_cast<size_t>(n);
    }
    return ok();
}

// Writes a fresh key under a private name and links it into place, so no reader ever sees a
// partly written key and two writers cannot both install one.
Status create_key(const std::filesystem::path& file) {
    const std::filesystem::path dir = file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fs_error(dir, ec);
    // mkostemp creates the file with mode 0600 and replaces the X's inside tmpl, so tmpl holds the
    // real name from here on. The same folder keeps both names on one filesystem, which link
    // requires.
    std::string tmpl = (dir / (std::string(kKeyFileName) + ".XXXXXX")).string();
    UniqueFd fd(mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0) return fs_error(dir, errno);
    Key key{};
    randombytes_buf(key.data(), key.size());
    Status written = write_all(fd.get(), key.data(), key.size(), tmpl);
    sodium_memzero(key.data(), key.size());
    // The contents are synced before the final name exists, so the name is not given to a key that
    // may not have reached the disk.
    if (written.ok() && fsync(fd.get()) != 0) written = fs_error(tmpl, errno);
    // EEXIST means another writer installed its key first. That counts as success, and this key is
    // dropped with its temporary file.
    if (written.ok() && ::link(tmpl.c_str(), file.c_str()) != 0 && errno != EEXIST) {
        written = fs_error(file, errno);
    }
    ::unlink(tmpl.c_str());
    return written;
}

}  // namespace

Result<SecretProtector> SecretProtector::for_current_user() {
    QM_TRY_ASSIGN(std::filesystem::path dir, app_config_folder());
    return SecretProtector(dir / kKeyFileName);
}

bool SecretProtector::is_protected(std::string_view stored) { return stored.starts_with(kPrefix); }

Result<std::string> SecretProtector::protect(std::string_view plain) const {
    if (plain.empty()) return std::string();
    if (!sodium_ready()) return Error(kProtectFailed);
    auto key = read_key(key_file_);
    if (!key.ok()) {
        // Only a missing file leads to a new key; a damaged or unreadable one is reported, as
        // values may already be sealed under it.
        if (key.error().code() != ENOENT) return Error::wrap(kProtectFailed, std::move(key).error());
        if (Status made = create_key(key_file_); !made.ok()) {
            return Error::wrap(kProtectFailed, std::move(made).error());
        }
        // Read back because the installed key may be another process's, not the one just
        // generated.
        key = read_key(key_file_);
        if (!key.ok()) return Error::wrap(kProtectFailed, std::move(key).error());
    }
    // A plain text of 10 bytes needs 24 + 16 + 10 = 50 bytes, which become 68 base64 characters,
    // or 84 with the 16-character prefix.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    // A nonce must not repeat under one key, so each call draws a new one; sealing the same text
    // twice gives different results.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key->data());
    sodium_memzero(key->data(), key->size());
    std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the encoder's terminating zero
    return std::string(kPrefix) + text;
}

std::optional<std::string> SecretProtector::unprotect(std::string_view stored) const {
    // This also returns an empty text unchanged, matching what protect gives for one.
    if (!is_protected(stored)) return std::string(stored);
    if (!sodium_ready()) return std::nullopt;
    std::string_view b64 = stored.substr(kPrefix.size());
    // Nothing after the prefix seals nothing; the decoder must not be handed an empty buffer.
    if (b64.empty()) return std::nullopt;
    // Decoded data is never longer than its base64 text, so this size is enough.
    std::vector<unsigned char> box(b64.size());
    size_t box_len = 0;
    // With no ignore set and no end pointer, the decoder fails on whitespace or trailing
    // characters. The minimum of 40 bytes keeps the subtraction below from wrapping around.
    if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &box_len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        box_len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    auto key = read_key(key_file_);
    if (!key.ok()) return std::nullopt;
    std::string plain(box_len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                            box.data() + crypto_secretbox_NONCEBYTES,
                                            box_len - crypto_secretbox_NONCEBYTES, box.data(), key->data());
    sodium_memzero(key->data(), key->size());
    // The tag did not match: the key differs or the value was changed.
    if (opened != 0) return std::nullopt;
    return plain;
}

}  // namespace qm::platform
