#pragma once
// The program's entry assembled from the real facilities, commands, page files and shell.

#include "desktop/run_app.h"

namespace qm {

Desktop product_desktop();

}  // namespace qm
