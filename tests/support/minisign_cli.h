#pragma once
// Keys and signatures made with the real minisign command, for update package tests.

#include <filesystem>
#include <string>

namespace qm::test {

struct MinisignKeys {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string public_text;    // the public key file as written
    std::string public_base64;  // Base64 of that file, the form of the build setting
};

// A new key pair without a password, in `dir` under `name`.pub and `name`.key.
MinisignKeys make_minisign_keys(const std::filesystem::path& dir, const std::string& name = "update");

// The signature file text of `file` with the given trusted comment; prehashed unless `legacy`.
std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy = false);

std::string base64_of(const std::string& bytes);

}  // namespace qm::test
