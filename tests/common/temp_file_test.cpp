#include "common/temp_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace qm {
namespace {

std::size_t entries(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

std::string read_all(TempFile& f) {
    std::string out;
    char buf[8192];
    for (;;) {
        Result<std::size_t> n = f.read(buf, sizeof buf);
        EXPECT_TRUE(n.ok());
        if (!n.ok() || *n == 0) return out;
        out.append(buf, *n);
    }
}

// Both ways of making the file: the usual one and the mkstemp fallback.
class TempFileTest : public ::testing::TestWithParam<bool> {
protected:
    Result<TempFile> make() {
        return GetParam() ? TempFile::create_unlinked_in(dir_.path()) : TempFile::create_in(dir_.path());
    }
    test::TempDir dir_;
};

TEST_P(TempFileTest, WritesRewindsAndReadsBackWithoutAName) {
    Result<TempFile> f = make();
    ASSERT_TRUE(f.ok()) << f.error().chain();
    EXPECT_EQ(entries(dir_.path()), 0u);

    std::string big(100'000, 'x');
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(f->write_all("head\n").ok());
    ASSERT_TRUE(f->write_all(big).ok());
    EXPECT_EQ(*f->size(), 5u + big.size());
    EXPECT_EQ(entries(dir_.path()), 0u);

    ASSERT_TRUE(f->rewind().ok());
    EXPECT_EQ(read_all(*f), "head\n" + big);
    ASSERT_TRUE(f->rewind().ok());
    EXPECT_EQ(read_all(*f), "head\n" + big);  // a second reading sees the same bytes

    struct stat st {};
    ASSERT_EQ(fstat(f->fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);  // no name anywhere
    EXPECT_NE(fcntl(f->fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_P(TempFileTest, MovingHandsOverTheOpenFile) {
    Result<TempFile> made = make();
    ASSERT_TRUE(made.ok());
    TempFile a = std::move(made).value();
    ASSERT_TRUE(a.write_all("abc").ok());
    const int fd = a.fd();

    TempFile b = std::move(a);
    EXPECT_EQ(b.fd(), fd);
    EXPECT_EQ(a.fd(), -1);  // NOLINT(bugprone-use-after-move): a moved-from file holds nothing
    EXPECT_FALSE(a.write_all("x").ok());

    Result<TempFile> other = make();
    ASSERT_TRUE(other.ok());
    const int other_fd = other->fd();
    b = std::move(other).value();  // closes the file b held
    EXPECT_EQ(b.fd(), other_fd);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(*b.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, TempFileTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fallback" : "Unnamed"; });

TEST(TempFile, CreateUsesTmpdirAndReportsAMissingFolder) {
    test::TempDir dir;
    std::optional<std::string> old;
    if (const char* v = getenv("TMPDIR")) old = v;

    setenv("TMPDIR", dir.path().c_str(), 1);
    Result<TempFile> f = TempFile::create();
    ASSERT_TRUE(f.ok()) << f.error().chain();
    struct stat file_st {}, dir_st {};
    ASSERT_EQ(fstat(f->fd(), &file_st), 0);
    ASSERT_EQ(stat(dir.path().c_str(), &dir_st), 0);
    EXPECT_EQ(file_st.st_dev, dir_st.st_dev);
    EXPECT_EQ(entries(dir.path()), 0u);

    const std::filesystem::path missing = dir / "missing";
    setenv("TMPDIR", missing.c_str(), 1);
    Result<TempFile> bad = TempFile::create();

    if (old) setenv("TMPDIR", old->c_str(), 1);
    else unsetenv("TMPDIR");

    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().message().find(missing.string()), std::string::npos) << bad.error().message();
    EXPECT_EQ(bad.error().code(), ENOENT);
    EXPECT_FALSE(TempFile::create_unlinked_in(missing).ok());
}

}  // namespace
}  // namespace qm
