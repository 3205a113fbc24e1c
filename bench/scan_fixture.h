#pragma once
// A Codex folder of realistic shape for the scan benchmark: many session files of mixed size whose
// bytes are mostly large non-prompt lines (reasoning, tool output, images as data URLs), a few user
// prompts per file, some lines far over 64 KiB and one file of several hundred MB.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/codex_fixture.h"

namespace qm::bench {

struct FixtureShape {
    int files = 0;                      // besides the big one
    std::uint64_t total_bytes = 0;      // all files together, roughly
    std::uint64_t big_file_bytes = 0;   // the one big file, roughly
    std::uint64_t huge_line_bytes = 0;  // its largest line
};

FixtureShape default_shape();
// Ten times the files at about the same bytes: what a scan costs per file.
FixtureShape many_files_shape();
FixtureShape small_shape();

struct Fixture {
    std::vector<std::string> projects;  // the working folders the sessions ran in
    std::vector<std::filesystem::path> files;
    std::vector<test::SessionFile> sessions;  // writers of the files, when built here
};

// Writes the folder under `root` (which must not exist yet); deterministic for a shape.
Fixture build_fixture(const std::filesystem::path& root, const FixtureShape& shape);

// Appends a short turn (a prompt, its event copy, an answer and a mid-size reasoning line) to the
// file; answers the bytes appended.
std::uint64_t append_turn(test::SessionFile& file, int seq);

// The session files of an existing Codex folder and the distinct working folders their headers name.
Fixture describe_folder(const std::filesystem::path& root);

}  // namespace qm::bench
