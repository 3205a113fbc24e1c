// The version text alone in its own file: a program that defines program_version_text itself
// (the end-to-end test build of a higher version) takes this file's place when it links.

#include "common/version.h"

#ifndef QM_PROGRAM_VERSION
#error "QM_PROGRAM_VERSION must name the project version"
#endif

namespace qm {

std::string_view program_version_text() { return QM_PROGRAM_VERSION; }

}  // namespace qm
