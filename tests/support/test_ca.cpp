/*
 * Runs the openssl tool twice to make a throwaway certificate authority and a server certificate
 * signed by it. The order is fixed: the second run reads the certificate and key files that the
 * first one writes. Failures travel back as an Error, except in the process-wide variant, which
 * throws because it returns a plain reference.
 */
#include "support/test_ca.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"


namespace qm::test {
namespace {

// EC P-256 keys keep generation to a few milliseconds. The config is written by us so that the
// system's openssl.cnf cannot add extensions of its own.
constexpr const char* kConfig = R"(
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Quillmarsh Test
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,IP:::1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// Runs openssl with `args` (no shell); its output goes to `log`.
Status run_openssl(const std::vector<std::string>& args, const std::filesystem::path& log) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The subcommand name comes from the first argument, so `args` must not be empty.
    if (run_program(argv, log) != 0) return Error("openssl " + args.front() + " failed:\n" + read_file(log));
    return ok();
}

}  // namespace

Result<TestCa> make_test_ca(const std::filesystem::path& dir) {
    TestCa ca{dir / "ca.pem", dir / "ca-key.pem", dir / "server.pem", dir / "server-key.pem"};
    const auto config = dir / "openssl.cnf";
    const auto log = dir / "openssl.log";
    // write_file reports by throwing; the catch turns that into the Error callers of this function
    // expect.
    try {
        write_file(config, kConfig);
    } catch (const std::exception& e) {
        return Error(e.what());
    }
    // -nodes leaves the keys unencrypted, so openssl never stops to ask for a passphrase.
    const std::vector<std::string> new_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};

    std::vector<std::string> ca_args = {"req", "-x509", "-config", config.string(), "-extensions", "ca_ext",
                                        "-subj", "/CN=Quillmarsh Test CA", "-days", "3650",
                                        "-keyout", ca.ca_key_file.string(), "-out", ca.ca_file.string()};
    ca_args.insert(ca_args.end(), new_key.begin(), new_key.end());
    QM_TRY(run_openssl(ca_args, log));

    // -CA and -CAkey make this a certificate issued by the authority instead of a self-signed one,
    // without a separate signing request.
    std::vector<std::string> server_args = {"req", "-x509", "-config", config.string(), "-extensions", "server_ext",
                                            "-subj", "/CN=localhost", "-days", "825",
                                            "-CA", ca.ca_file.string(), "-CAkey", ca.ca_key_file.string(),
                                            "-keyout", ca.key_file.string(), "-out", ca.cert_file.string()};
    server_args.insert(server_args.end(), new_key.begin(), new_key.end());
    QM_TRY(run_openssl(server_args, log));
    return ca;
}

const TestCa& shared_test_ca() {
    // Made once; the folder is removed when the process ends.
    static TempDir dir;
    // If making the files throws, the static stays uninitialised and the next call tries again in
    // the same folder.
    static const TestCa ca = [] {
        auto made = make_test_ca(dir.path());
        if (!made) throw std::runtime_error(made.error().chain());
        return std::move(made).value();
    }();
    return ca;
}

}  // namespace qm::test
