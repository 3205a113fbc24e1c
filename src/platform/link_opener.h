#pragma once
// Opens an address in the user's browser: the system's default handler for the address, never a
// shell.

#include <memory>
#include <string>

#include "common/error.h"

namespace qm::platform {

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    virtual Status open(const std::string& url) = 0;
};

// GIO's default handler for the URI.
std::unique_ptr<LinkOpener> make_system_link_opener();

}  // namespace qm::platform
