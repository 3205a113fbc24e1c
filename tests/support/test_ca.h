#pragma once
// A certificate authority and a server certificate made at test time with the openssl tool.
// The server certificate names 127.0.0.1, ::1 and localhost and is signed by the authority.

#include <filesystem>

#include "common/error.h"

namespace qm::test {

struct TestCa {
    std::filesystem::path ca_file;      // the authority's certificate (PEM): what clients trust
    std::filesystem::path ca_key_file;  // the authority's key (PEM)
    std::filesystem::path cert_file;    // the server certificate (PEM)
    std::filesystem::path key_file;     // the server key (PEM)
};

// Makes a fresh authority and server certificate in `dir` (which must exist). Each call makes a new
// authority, so certificates from two calls do not trust each other.
Result<TestCa> make_test_ca(const std::filesystem::path& dir);

// One authority for the whole test process, made on first use in a folder that lives until the
// process ends. Safe to call from several threads.
const TestCa& shared_test_ca();

}  // namespace qm::test
