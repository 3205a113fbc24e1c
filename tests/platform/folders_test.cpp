/*
 * Checks how the data, config and profile folders are derived from the environment, by setting or
 * clearing variables around each lookup and comparing the resolved paths.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include "support/env_var.h"

namespace qm::platform {
namespace {

using test::EnvVar;

TEST(Folders, XdgFoldersWinWhenAbsoluteElseUnderHome) {
    EnvVar home("HOME", "/home/someone");
    {
        EnvVar data("XDG_DATA_HOME", "/xdg/data");
        EnvVar cfg("XDG_CONFIG_HOME", "/xdg/cfg");
        EXPECT_EQ(app_data_folder().value(), "/xdg/data/io.quillmarsh.desktop");
        EXPECT_EQ(app_config_folder().value(), "/xdg/cfg/io.quillmarsh.desktop");
    }
    {
        // A relative value counts as unset, so relative/data gives the same kind of default under
        // HOME as the absent XDG_CONFIG_HOME.
        EnvVar data("XDG_DATA_HOME", "relative/data");
        EnvVar cfg("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(app_data_folder().value(), "/home/someone/.local/share/io.quillmarsh.desktop");
        EXPECT_EQ(app_config_folder().value(), "/home/someone/.config/io.quillmarsh.desktop");
    }
    EXPECT_EQ(profile_folder().value(), "/home/someone");
}

// The path depends on the account running the test, so only its presence is checked.
TEST(Folders, ProfileFallsBackToThePasswordDatabase) {
    EnvVar home("HOME", nullptr);
    auto p = profile_folder();
    ASSERT_TRUE(p.ok());
    EXPECT_FALSE(p->empty());
}

}  // namespace
}  // namespace qm::platform
