// The process the crash tests kill: opens the archive and runs one real scan (scan_now) or one
// real upload run (try_upload_now) at a fixed time, then exits 0. An error, or an upload run that
// ends "failed", is printed and exits 1.
//
//   crash_worker scan|upload DATABASE NOW_MS [CA_FILE]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/instant.h"
#include "service/scan_and_sync.h"
#include "service/service.h"
#include "service/upload_run.h"

namespace {

int failed(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return failed("usage: crash_worker scan|upload DATABASE NOW_MS [CA_FILE]");
    const std::string_view job = argv[1];
    qm::Service service(argv[2]);
    const auto now = qm::Instant::from_ms(std::strtoll(argv[3], nullptr, 10));
    if (!now) return failed("NOW_MS out of range");
    qm::SyncOptions options;
    if (argc > 4) options.trust.ca_file = argv[4];

    if (job == "scan") {
        auto summary = qm::scan_now(service, *now, options);
        if (!summary.ok()) return failed(summary.error().chain());
        return 0;
    }
    if (job == "upload") {
        auto runs = qm::try_upload_now(service, *now, options);
        if (!runs.ok()) return failed(runs.error().chain());
        for (const qm::Run& run : *runs) {
            if (run.status == qm::kRunFailed) return failed(run.message);
        }
        return 0;
    }
    return failed("unknown job");
}
