// The version of the end-to-end test build's second copy, the one its test server offers as an
// update. Defined here, in the program itself, it takes the place of the library's own
// program_version_text (alone in its file for this), which is then never linked in.

#include "common/version.h"

#ifndef QM_E2E_VERSION
#error "QM_E2E_VERSION names the higher version of this copy"
#endif

namespace qm {

std::string_view program_version_text() { return QM_E2E_VERSION; }

}  // namespace qm
