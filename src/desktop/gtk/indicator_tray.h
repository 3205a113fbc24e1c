#pragma once
// The tray icon as a StatusNotifier item (Ayatana AppIndicator) with a GTK menu. Without a
// StatusNotifier host it stays invisible and harmless.

#include <memory>
#include <string>
#include <vector>

#include "desktop/app_shell.h"

namespace qm::gtk {

class IndicatorTray : public TrayHost {
public:
    IndicatorTray() = default;
    ~IndicatorTray() override;
    IndicatorTray(const IndicatorTray&) = delete;
    IndicatorTray& operator=(const IndicatorTray&) = delete;

    Status build(TraySpec spec) override;

private:
    struct Item {
        IndicatorTray* tray;
        std::string id;
    };
    static void on_activate(void* menu_item, void* item);

    TraySpec spec_;
    std::vector<std::unique_ptr<Item>> items_;
    void* indicator_ = nullptr;
    void* menu_ = nullptr;
};

}  // namespace qm::gtk
