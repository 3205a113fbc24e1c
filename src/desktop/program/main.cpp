#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/program/product_desktop.h"

namespace {

// WebKit opens a remote inspector on loopback at the address either variable names, for every page
// whether or not developer extras are on; any local user could then drive the page and its
// commands, and request an automation session. The program is never inspected from outside, so
// it forgets them before any thread or WebKit starts.
void forget_remote_inspector_addresses() {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

}  // namespace

int main(int argc, char** argv) {
    forget_remote_inspector_addresses();
    std::vector<std::string> arguments(argv, argv + argc);
    return qm::run_app(arguments, qm::product_desktop());
}
