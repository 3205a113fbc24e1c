// The settings record: whatever text reads as settings is written and read back unchanged, and
// validation brings it to a form that validates again to itself.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "store/settings.h"
#include "store/settings_validation.h"

namespace qm::fuzz {
namespace {

void validate_twice(Settings s) {
    if (!validate_settings(s).ok()) return;
    Settings again = s;
    const Status second = validate_settings(again);
    check(second.ok(), "validated settings fail validation", settings_to_json(s) + "\n" + outcome(second));
    check(again == s, "validation is not stable", settings_to_json(s) + "\n" + settings_to_json(again));
}

}  // namespace
}  // namespace qm::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm;
    using namespace qm::fuzz;
    auto settings = settings_from_json(as_text(data, size));
    if (!settings.ok()) return 0;
    const std::string stored = settings_to_json(*settings);
    auto back = settings_from_json(stored);
    check(back.ok(), "written settings do not read", stored + "\n" + outcome(back));
    check(*back == *settings, "settings change on writing", stored);

    validate_twice(*settings);
    // The same with a Codex folder that exists, so the later checks are reached too.
    Settings rooted = *settings;
    rooted.codex_home = "/";
    validate_twice(rooted);
    return 0;
}
