#pragma once
// The program's folders (its data, its configuration, the XDG data home and Codex's folder) put
// under one test folder for as long as the test runs.

#include <filesystem>

#include "support/env_var.h"

namespace qm::test {

struct ProgramFolders {
    explicit ProgramFolders(const std::filesystem::path& dir)
        : data("QUILLMARSH_DATA_DIR", (dir / "data").c_str()),
          config("XDG_CONFIG_HOME", (dir / "config").c_str()),
          data_home("XDG_DATA_HOME", (dir / "xdg-data").c_str()),
          codex("CODEX_HOME", (dir / "codex").c_str()) {}

    EnvVar data, config, data_home, codex;
};

}  // namespace qm::test
