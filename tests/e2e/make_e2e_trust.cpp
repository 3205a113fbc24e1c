// Makes, when the end-to-end test build is built, what its program and its test server trust: a
// certificate authority with a certificate for the loopback server, and a minisign key pair that
// signs the test update packages. It writes them into one folder and a C++ source that builds
// the authority's file and the public key into the test program. No key is kept in
// the source tree, and the shipped program knows none of them.
//   make_e2e_trust FOLDER GENERATED_CPP

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "support/minisign_cli.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace {

// A C++ raw string literal holding `text` (paths and Base64 never hold the delimiter).
std::string literal(const std::string& text) { return "R\"qm(" + text + ")qm\""; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_e2e_trust FOLDER GENERATED_CPP\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
        // minisign refuses to overwrite a key, and a new authority must not meet old files.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        auto ca = qm::test::make_test_ca(folder);
        if (!ca.ok()) {
            std::fprintf(stderr, "%s\n", ca.error().chain().c_str());
            return 1;
        }
        const qm::test::MinisignKeys keys = qm::test::make_minisign_keys(folder, "update");
        qm::test::write_file(argv[2], "// Made by make_e2e_trust when the build was built.\n"
                                      "#include \"e2e_trust.h\"\n\n"
                                      "namespace qm::e2e {\n\n"
                                      "std::string_view test_ca_file() { return " +
                                          literal(ca->ca_file.string()) +
                                          "; }\n"
                                          "std::string_view test_update_public_key() { return " +
                                          literal(keys.public_base64) +
                                          "; }\n\n"
                                          "}  // namespace qm::e2e\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
