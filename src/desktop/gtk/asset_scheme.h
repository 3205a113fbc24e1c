#pragma once
// Serves the embedded page files to WebKit under the asset scheme.

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "desktop/asset_provider.h"

namespace qm::gtk {

// Registers the asset scheme on `context`; every answer carries its content type and `policy`
// in the response's own header object.
void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const AssetProvider> assets,
                           std::string policy);

}  // namespace qm::gtk
