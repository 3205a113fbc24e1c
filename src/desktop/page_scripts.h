#pragma once
// The scripts the shell puts into its own pages at document start: the page interface
// (`window.__QUILLMARSH__.invoke`) and the page scripts of the three facilities.

#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The name of the script message handler the page interface posts its calls to.
inline constexpr std::string_view kChannelHandlerName = "quillmarsh";

struct PageScript {
    std::string name;
    std::string source;
};

// Four scripts, in the order they run: the page interface, then start at login, the link opener
// and the updater.
const std::vector<PageScript>& page_scripts();

// The four joined into the one user script the shell injects.
const std::string& injected_page_script();

}  // namespace qm
