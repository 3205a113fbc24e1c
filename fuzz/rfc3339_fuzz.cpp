// RFC 3339 reading: whatever reads as an instant converts to its calendar form and back, and, when
// its UTC year has four digits (an offset can move it out of them), is written in the program's
// two forms, both of which read back as the same instant.

#include <cstdint>
#include <string>

#include "common/instant.h"
#include "common/time_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm;
    using namespace qm::fuzz;
    const std::string_view text = as_text(data, size);
    auto t = parse_rfc3339(text);
    if (!t.ok()) {
        check(t.error().message() == "invalid RFC 3339 time", "an unexpected parse error", t.error().message());
        return 0;
    }
    const CivilTime c = to_civil(*t);
    const auto civil = from_civil(c);
    check(civil && civil->ms() == t->ms(), "the calendar form does not convert back");
    if (c.year < 0 || c.year > 9999) return 0;
    for (const std::string& form : {rfc3339_millis(*t), rfc3339_offset_utc(*t)}) {
        auto back = parse_rfc3339(form);
        check(back.ok(), "a written instant does not read", form);
        check(back->ms() == t->ms(), "a written instant reads as another", form);
    }
    (void)local_date(*t);
    return 0;
}
