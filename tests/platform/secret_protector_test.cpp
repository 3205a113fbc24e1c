/*
 * Seals values under key files in temporary folders and opens them again, also after the text, the
 * key or the file has changed. The successful tests prepare no key file: it must exist, with its
 * parent folder, once the first value is sealed. Opening then depends on the same file. Failures
 * show differently: sealing returns an error, while opening gives std::nullopt.
 */
#include "platform/secret_protector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace qm::platform {
namespace {

TEST(SecretProtector, SealsAndOpensWithAPrivateKeyFile) {
    test::TempDir dir;
    SecretProtector p(dir / "cfg" / "key.bin");
    auto sealed = p.protect("qmk_secret-Key~42");
    ASSERT_TRUE(sealed.ok()) << sealed.error().chain();
    EXPECT_TRUE(SecretProtector::is_protected(*sealed));
    EXPECT_EQ(sealed->find("qmk_secret"), std::string::npos);
    EXPECT_EQ(p.unprotect(*sealed), "qmk_secret-Key~42");

    struct stat st {};
    ASSERT_EQ(stat((dir / "cfg" / "key.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // A second seal reuses the key but not the nonce.
    auto again = p.protect("qmk_secret-Key~42");
    ASSERT_TRUE(again.ok());
    EXPECT_NE(*again, *sealed);
    EXPECT_EQ(p.unprotect(*again), "qmk_secret-Key~42");
    EXPECT_EQ(p.protect("").value(), "");
}

TEST(SecretProtector, PlainValuesPassAndUnopenableValuesReadAsNone) {
    test::TempDir dir;
    SecretProtector p(dir / "key.bin");
    EXPECT_EQ(p.unprotect("plain-key"), "plain-key");
    EXPECT_EQ(p.unprotect(""), "");

    std::string sealed = p.protect("abc").value();
    std::string damaged = sealed;
    // Swaps one character and keeps the length. An 'A' becomes 'B' and anything else becomes 'A',
    // so the damaged text is sure to differ.
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(p.unprotect(damaged), std::nullopt);
    EXPECT_EQ(p.unprotect(std::string(SecretProtector::kPrefix) + "%%%"), std::nullopt);
    EXPECT_EQ(p.unprotect(SecretProtector::kPrefix), std::nullopt);  // the prefix and nothing after it

    // Another user's key (or a lost key file) cannot open it.
    SecretProtector other(dir / "other.bin");
    // Sealing once gives this protector a key file of its own, so the none below comes from a
    // different key and not from a missing one.
    ASSERT_TRUE(other.protect("x").ok());
    EXPECT_EQ(other.unprotect(sealed), std::nullopt);
    std::filesystem::remove(dir / "key.bin");
    EXPECT_EQ(p.unprotect(sealed), std::nullopt);
}

TEST(SecretProtector, UnusableKeyFileFailsToSealAndReadsAsNone) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "key.bin");  // a folder where the key file belongs
    SecretProtector p(dir / "key.bin");
    auto sealed = p.protect("abc");
    ASSERT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.error().message(), "无法加密保存采集密钥");
    EXPECT_EQ(p.unprotect(std::string(SecretProtector::kPrefix) + "AAAA"), std::nullopt);

    // Nine bytes, where the key file made above has 32.
    test::write_file(dir / "short.bin", "too short");
    SecretProtector s(dir / "short.bin");
    EXPECT_FALSE(s.protect("abc").ok());
}

}  // namespace
}  // namespace qm::platform
