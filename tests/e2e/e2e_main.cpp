// The program as its end-to-end test build: the shipped program's entry, facilities, commands,
// shell and page, with WebKit automation allowed (so that WebKitWebDriver drives the real page in
// the real window) and with the trust made when this build was built: the test collection
// server's authority for every HTTPS request and the test key for update packages. Only this
// test program has them; the shipped program allows no automation, forgets WebKit's inspector
// addresses and trusts the system's authorities and its build's key.

#include <memory>
#include <string>
#include <vector>

#include "automation.h"
#include "desktop/gtk/gtk_shell.h"
#include "desktop/program/product_desktop.h"
#include "e2e_trust.h"

int main(int argc, char** argv) {
    using namespace qm;
    std::vector<std::string> arguments(argv, argv + argc);
    Desktop desktop = product_desktop();
    desktop.server_trust.ca_file = std::string(e2e::test_ca_file());
    desktop.update_public_key = std::string(e2e::test_update_public_key());
    desktop.open_shell = [](App& app) -> Result<std::unique_ptr<Shell>> {
        QM_TRY_ASSIGN(std::unique_ptr<gtk::GtkShell> shell, gtk::open_gtk_shell(app));
        e2e::allow_automation(app, *shell);
        return std::unique_ptr<Shell>(std::move(shell));
    };
    return run_app(arguments, desktop);
}
