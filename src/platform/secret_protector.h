#pragma once
// Protects a secret (the collector key) at rest: an authenticated secret box under a random
// per-user key kept in its own 0600 file, outside the data folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qm::platform {

class SecretProtector {
public:
    explicit SecretProtector(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

    // The protector of the current user: the key file lives in the application's config folder.
    static Result<SecretProtector> for_current_user();

    // A protected value always starts with this prefix; its space never occurs in a valid plain key.
    static constexpr std::string_view kPrefix = "qm-protected-v1 ";
    static bool is_protected(std::string_view stored);

    // Seals `plain` (an empty text stays empty). Creates the key file on first use.
    Result<std::string> protect(std::string_view plain) const;

    // Opens a protected value; a value in plain form comes back unchanged. None when a protected
    // value cannot be opened (key file gone or changed, value damaged).
    std::optional<std::string> unprotect(std::string_view stored) const;

    const std::filesystem::path& key_file() const { return key_file_; }

private:
    std::filesystem::path key_file_;
};

}  // namespace qm::platform
