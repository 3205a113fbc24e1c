#include "platform/canonical_path.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/fs_error.h"

namespace qm::platform {

Result<std::string> canonical_path(std::string_view path) {
    // A zero byte would end the text early and resolve some other path.
    if (path.find('\0') != std::string_view::npos) return fs_error(std::string(path), EINVAL);
    const std::string text(path);
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
    if (!resolved) return fs_error(text, errno);
    return std::string(resolved.get());
}

}  // namespace qm::platform
