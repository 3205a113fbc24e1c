#include "store/normalize_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace qm {
namespace {

TEST(NormalizePath, TextRules) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"D:\\Work\\Proj\\", "D:/Work/Proj"},
        {"D:\\", "D:/"},
        {"D:\\\\", "D:/"},
        {"D:", "D:"},
        {"\\\\?\\UNC\\srv\\share\\x", "//srv/share/x"},
        {"\\\\?\\D:\\x", "D:/x"},
        {"\\\\?\\D:\\", "D:/"},
        {"//?/UNC/srv/share/", "//srv/share"},
        {"\\\\srv\\share\\", "//srv/share"},
        {"/", "/"},
        {"//", "/"},
        {"a/", "a"},
        {"ab/", "ab"},  // three characters, but no drive colon
        {"", ""},
        {"relative\\dir", "relative/dir"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_path_text(c.in), c.out) << c.in;
}

TEST(NormalizePath, ExistingPathsTakeTheirCanonicalForm) {
    test::TempDir dir;
    const auto real = std::filesystem::canonical(dir.path());
    std::filesystem::create_directories(real / "proj" / "sub");
    std::filesystem::create_directory_symlink(real / "proj", real / "link");
    const std::string base = real.string();

    EXPECT_EQ(normalize_path(base + "/proj/"), base + "/proj");
    EXPECT_EQ(normalize_path(base + "/proj/sub/../."), base + "/proj");
    EXPECT_EQ(normalize_path(base + "/link//sub/"), base + "/proj/sub");
    // Missing: kept as written, then only the text rules apply.
    EXPECT_EQ(normalize_path(base + "/missing/../proj/gone/"), base + "/missing/../proj/gone");
    // A zero byte must not cut the text into some other, existing path.
    const std::string with_nul = base + "/proj" + std::string(1, '\0') + "x";
    EXPECT_EQ(normalize_path(with_nul), with_nul);
}

}  // namespace
}  // namespace qm
