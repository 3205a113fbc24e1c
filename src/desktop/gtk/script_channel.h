#pragma once
// The page's command channel on WebKit: the page interface injected into our own origin at
// document start, and the script message handler that answers its calls.

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "desktop/app_handle.h"
#include "desktop/command_channel.h"

namespace qm::gtk {

// Who sent a message to `manager`'s handler: whether the view is our main view and the address
// of the document committed in it.
using SenderLookup = std::function<ChannelSender()>;

// Adds the page scripts (only for documents of the asset origin, top frame only) and the handler
// with reply to `manager`. `view` is the one view using the manager; answers for it once it is
// gone are dropped.
void attach_command_channel(WebKitUserContentManager* manager, WebKitWebView* view, App& app, SenderLookup sender);

}  // namespace qm::gtk
