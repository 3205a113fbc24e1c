/*
 * Implements deletion and handover of the staged file; an empty path marks a holder that owns
 * nothing.
 */
#include "updates/staged_package.h"

#include <system_error>

namespace qm {

StagedPackage& StagedPackage::operator=(StagedPackage&& other) noexcept {
    // Without this test, assigning a holder to itself would delete its own file.
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void StagedPackage::remove() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    path_.clear();
}

}  // namespace qm
