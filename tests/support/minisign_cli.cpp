/*
 * Runs the minisign command for key pairs and signatures, then reads the files it wrote back as
 * text. Each run's output goes to a log beside the files, and a failed run throws with that log as
 * its message.
 */
#include "support/minisign_cli.h"

#include <sodium.h>

#include <stdexcept>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qm::test {

MinisignKeys make_minisign_keys(const std::filesystem::path& dir, const std::string& name) {
    MinisignKeys keys{dir / (name + ".pub"), dir / (name + ".key"), {}, {}};
    const auto log = dir / (name + ".keygen.log");
    // -W makes the key without a password, so signing later needs no prompt.
    if (run_program({"minisign", "-G", "-W", "-p", keys.public_file.string(), "-s", keys.secret_file.string()},
                    log) != 0) {
        throw std::runtime_error("minisign -G failed: " + read_file(log));
    }
    keys.public_text = read_file(keys.public_file);
    keys.public_base64 = base64_of(keys.public_text);
    return keys;
}

std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy) {
    // The suffix is added to the full name: "app.tar.gz" gives "app.tar.gz.minisig".
    const std::filesystem::path sig = file.string() + ".minisig";
    const std::filesystem::path log = file.string() + ".sign.log";
    std::vector<std::string> argv = {"minisign", "-S", "-s", keys.secret_file.string(), "-m", file.string(),
                                     "-x", sig.string(), "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    if (run_program(argv, log) != 0) throw std::runtime_error("minisign -S failed: " + read_file(log));
    return read_file(sig);
}

std::string base64_of(const std::string& bytes) {
    // The length counts the terminating zero: 3 bytes need 5 characters, cut to 4 below.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

}  // namespace qm::test
