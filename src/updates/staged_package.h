#pragma once
// The file that holds a downloaded, verified update package until it is installed. It belongs to
// its holder: destroying the holder deletes the file.

#include <filesystem>
#include <utility>

namespace qm {

class StagedPackage {
public:
    // Takes over an existing file.
    explicit StagedPackage(std::filesystem::path path) : path_(std::move(path)) {}
    StagedPackage(StagedPackage&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagedPackage& operator=(StagedPackage&& other) noexcept;
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;
    ~StagedPackage() { remove(); }

    const std::filesystem::path& path() const { return path_; }

private:
    void remove() noexcept;
    std::filesystem::path path_;
};

}  // namespace qm
