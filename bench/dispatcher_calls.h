#pragma once
// The real command dispatcher over one archive, its calls made one at a time and waited for, at
// a fixed instant.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/command_dispatcher.h"

namespace qm::bench {

class DispatcherCalls {
public:
    DispatcherCalls(const std::filesystem::path& database, std::int64_t now_ms);
    ~DispatcherCalls();

    // One call, answered; a failure ends the benchmark.
    void call(const std::string& command, const std::string& args);

private:
    std::unique_ptr<CommandDispatcher> dispatcher_;
};

}  // namespace qm::bench
