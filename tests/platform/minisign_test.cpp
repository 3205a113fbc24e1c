/*
 * Tests the verification of update packages against signatures made by the minisign tool with
 * fresh keys. The fixture signs a package file, and its refusal helper runs each combination of
 * key, signature, bytes and announced version through both the in-memory and the file check, which
 * must agree. Most cases change one input and expect one particular cause, so they also fix which
 * check reports first. The last test covers the reading of the version from a trusted comment on
 * its own.
 */
#include "platform/minisign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/update_signature.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace qm::platform {
namespace {

class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        keys_ = test::make_minisign_keys(dir_.path());
        // The literal is split after \x7f because the E would otherwise be read as a further hex
        // digit. Zero and 0xff bytes make sure the package is handled as binary, not as text.
        package_ = std::string("\x7f" "ELF package bytes\0\xff", 21) + std::string(100000, 'x');
        test::write_file(package_file(), package_);
    }

    std::filesystem::path package_file() const { return dir_ / "package.bin"; }
    // Signs the file as SetUp wrote it, so a test that needs changed bytes must pass a changed
    // copy to refusal.
    std::string sign(const std::string& comment, bool legacy = false) {
        return test::minisign_sign(keys_, package_file(), comment, legacy);
    }

    // The cause of a refusal (or none when it verifies), for the bytes and for the file alike.
    std::optional<SignatureFailure> refusal(const std::string& key, const std::string& sig, const std::string& bytes,
                                            const std::string& announced) {
        // A separate file keeps package.bin intact for later calls of sign.
        const auto file = dir_ / "check.bin";
        test::write_file(file, bytes);
        Status in_memory = verify_update_package(key, sig, bytes, announced);
        Status on_disk = verify_update_package_file(key, sig, file, announced);
        EXPECT_EQ(in_memory.ok(), on_disk.ok());
        if (in_memory.ok()) return std::nullopt;
        EXPECT_EQ(in_memory.error().message(), on_disk.error().message());
        // A refusal without a signature cause would come back as nullopt, the same as success;
        // this check keeps the two apart.
        EXPECT_TRUE(signature_failure(in_memory.error()).has_value()) << in_memory.error().chain();
        return signature_failure(in_memory.error());
    }

    test::TempDir dir_;
    test::MinisignKeys keys_;
    std::string package_;
};

TEST_F(Minisign, PrehashedAndLegacySignaturesVerifyInBothForms) {
    // Base64 makes 4 characters from each started group of 3 bytes, so 152 characters are 38
    // groups: the whole key file with its comment line, not just the key line.
    EXPECT_EQ(keys_.public_base64.size(), 152u);
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string sig = sign("timestamp:1700000000\tversion:0.9.1\tfile:package.bin", legacy);
        auto parsed = parse_minisign_signature(sig);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        EXPECT_EQ(parsed->prehashed, !legacy);
        EXPECT_EQ(parsed->trusted_comment, "timestamp:1700000000\tversion:0.9.1\tfile:package.bin");

        // Key and signature are each accepted as plain file text or as Base64 of that text, in any
        // pairing, and a leading v in the announced version makes no difference.
        for (const std::string& key : {keys_.public_base64, keys_.public_text}) {
            for (const std::string& s : {sig, test::base64_of(sig)}) {
                EXPECT_EQ(refusal(key, s, package_, "0.9.1"), std::nullopt);
                EXPECT_EQ(refusal(key, s, package_, "v0.9.1"), std::nullopt);
            }
        }
    }
}

TEST_F(Minisign, EachFaultIsRefusedForItsOwnCause) {
    const std::string sig = sign("version:0.9.1");
    // The second pair needs its own name because it shares the folder with the first and minisign
    // does not overwrite keys.
    const auto other_keys = test::make_minisign_keys(dir_.path(), "other");
    const std::string other_sig = test::minisign_sign(other_keys, package_file(), "version:0.9.1");

    std::string flipped = package_;
    flipped[50000] ^= 0x01;
    std::string changed_comment = sig;
    // Only the comment changes, so the package signature still holds and just the global
    // signature, which covers the comment, can fail. The case announces 0.9.2 to match the changed
    // comment and rule out a version mismatch.
    changed_comment.replace(changed_comment.find("version:0.9.1"), 13, "version:0.9.2");
    // The same signature bytes relabelled as legacy must not pass either.
    auto parsed = parse_minisign_signature(sig);
    ASSERT_TRUE(parsed.ok());
    std::string relabelled = sig;
    {
        // The second line of a signature file is the Base64 of 74 bytes: a 2-byte algorithm, an
        // 8-byte key id and a 64-byte signature. Ed marks a legacy signature over the package
        // itself, whereas the tool signed a hash of it, so the relabelled one cannot verify.
        const std::size_t start = relabelled.find('\n') + 1;
        const std::size_t end = relabelled.find('\n', start);
        std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(parsed->key_id.data()), 8) +
                          std::string(reinterpret_cast<const char*>(parsed->signature.data()), 64);
        relabelled.replace(start, end - start, test::base64_of(raw));
    }

    struct Case {
        const char* name;
        std::string key, sig, bytes, announced;
        SignatureFailure expected;
    };
    const std::string key = keys_.public_base64;
    // Neighbouring causes differ in small ways. No version field, or two even when equal, is
    // kNoVersion, but a single field such as version:next is kVersionMismatch. An empty key is
    // kKeyMissing, while a key line without its comment line is kKeyFormat. Text that cannot be
    // decoded is an encoding fault; decoded text with the wrong lines is a format fault.
    const std::vector<Case> cases = {
        {"signed by another key", key, other_sig, package_, "0.9.1", SignatureFailure::kOtherKey},
        {"checked with another key", other_keys.public_base64, sig, package_, "0.9.1", SignatureFailure::kOtherKey},
        {"one flipped package byte", key, sig, flipped, "0.9.1", SignatureFailure::kBadSignature},
        {"a cut package", key, sig, package_.substr(1), "0.9.1", SignatureFailure::kBadSignature},
        {"relabelled as legacy", key, relabelled, package_, "0.9.1", SignatureFailure::kBadSignature},
        {"changed trusted comment", key, changed_comment, package_, "0.9.2", SignatureFailure::kBadGlobalSignature},
        {"another version announced", key, sig, package_, "0.9.2", SignatureFailure::kVersionMismatch},
        {"build metadata differs", key, sig, package_, "0.9.1+b", SignatureFailure::kVersionMismatch},
        {"announced text no version", key, sig, package_, "latest", SignatureFailure::kVersionMismatch},
        {"no version signed", key, sign("timestamp:1700000000"), package_, "0.9.1", SignatureFailure::kNoVersion},
        {"two versions signed", key, sign("version:0.9.1 version:0.9.1"), package_, "0.9.1",
         SignatureFailure::kNoVersion},
        {"signed version not a version", key, sign("version:next"), package_, "0.9.1",
         SignatureFailure::kVersionMismatch},
        {"junk signature", key, "%%% not base64 %%%", package_, "0.9.1", SignatureFailure::kSignatureEncoding},
        {"Base64 of binary", key, test::base64_of("\xff\xfe\x00\x01"), package_, "0.9.1",
         SignatureFailure::kSignatureEncoding},
        {"Base64 of other text", key, test::base64_of("hello\nworld\n"), package_, "0.9.1",
         SignatureFailure::kSignatureFormat},
        {"signature lines missing", key, sig.substr(0, sig.find("\ntrusted comment:") + 1), package_, "0.9.1",
         SignatureFailure::kSignatureFormat},
        {"no key configured", "", sig, package_, "0.9.1", SignatureFailure::kKeyMissing},
        {"junk key", "RWQ%%%", sig, package_, "0.9.1", SignatureFailure::kKeyFormat},
        {"key line alone", keys_.public_text.substr(keys_.public_text.find('\n') + 1), sig, package_, "0.9.1",
         SignatureFailure::kKeyFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.key, c.sig, c.bytes, c.announced), c.expected);
    }
}

TEST_F(Minisign, CarriageReturnLineEndsAndTrailingBlankLinesAreAccepted) {
    auto crlf = [](std::string text) {
        // After the insertion the newline sits at pos + 1, so the step of 2 passes it and does not
        // find it again. The appended line end adds the trailing blank line.
        for (std::size_t pos = 0; (pos = text.find('\n', pos)) != std::string::npos; pos += 2) text.insert(pos, "\r");
        return text + "\r\n";
    };
    EXPECT_EQ(refusal(crlf(keys_.public_text), crlf(sign("version:0.9.1")), package_, "0.9.1"), std::nullopt);
}

TEST_F(Minisign, AnUnreadablePackageFileIsAFileErrorNotASignatureFault) {
    const std::string sig = sign("version:0.9.1");
    // A missing file and a folder both fail to read. signature_failure gives nullopt for them,
    // which lets a caller tell a disk problem from a bad package.
    for (const auto& path : {dir_ / "missing.bin", dir_.path()}) {
        Status s = verify_update_package_file(keys_.public_base64, sig, path, "0.9.1");
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(signature_failure(s.error()), std::nullopt) << s.error().chain();
    }
}

// Fields are separated by spaces or tabs and must begin with exactly version: in lower case. The
// value is returned as written, so v1.0.0 keeps its v; comparing it with the announced version is
// left to the package check.
TEST(MinisignTrustedComment, StatesExactlyOneVersionField) {
    struct Case {
        const char* comment;
        const char* version;  // null: refused
    };
    const std::vector<Case> cases = {
        {"version:1.0.0", "1.0.0"},
        {"timestamp:1\tversion:v1.0.0\tfile:quillmarsh", "v1.0.0"},
        {"  version:1.0.0-rc.1  \t ", "1.0.0-rc.1"},
        {"", nullptr},
        {"version:", nullptr},
        {"Version:1.0.0", nullptr},
        {"xversion:1.0.0", nullptr},
        {"version :1.0.0", nullptr},
        {"version:1.0.0 version:1.0.1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        auto v = trusted_comment_version(c.comment);
        if (c.version == nullptr) {
            ASSERT_FALSE(v.ok());
            EXPECT_EQ(signature_failure(v.error()), SignatureFailure::kNoVersion);
        } else {
            ASSERT_TRUE(v.ok()) << v.error().message();
            EXPECT_EQ(*v, c.version);
        }
    }
}

}  // namespace
}  // namespace qm::platform
