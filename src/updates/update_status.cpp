/*
 * Edits and serialises the UpdateStatus record that the page is shown. The functions hold no state
 * and take no lock: each works only on the record passed to it. set_update_failure turns busy and
 * can_install off, while start_update_work leaves both as they were.
 */
#include "updates/update_status.h"

#include <nlohmann/json.hpp>

#include "common/version.h"

namespace qm {

UpdateStatus default_update_status() {
    UpdateStatus status;
    status.current_version = std::string(program_version_text());
    return status;
}

bool is_working_state(std::string_view state) {
    // The string_view on the left makes these comparisons of text, not of pointers. "downloaded"
    // is left out, so a finished download does not count as work.
    return state == update_state::kChecking || state == update_state::kDownloading ||
           state == update_state::kInstalling || state == update_state::kReady;
}

void apply_client_policy(UpdateStatus& status, const std::string& minimum_version,
                         const std::optional<std::string>& latest_version) {
    status.minimum_version = minimum_version;
    status.latest_version = latest_version;
    const auto minimum = parse_server_version(minimum_version);
    // The comparison is strict, so a program exactly at the minimum needs no update. A minimum
    // that does not parse gives false.
    status.update_required = minimum.ok() && program_version() < *minimum;
}

void set_update_failure(UpdateStatus& status, std::string_view kind, std::string message) {
    status.state = kind == update_error_kind::kUnsupported ? update_state::kUnsupported : update_state::kFailed;
    status.error_kind = std::string(kind);
    status.message = std::move(message);
    status.busy = false;
    status.can_install = false;
}

void start_update_work(UpdateStatus& status, const char* state, std::string message) {
    status.state = state;
    status.downloaded_bytes = 0;
    // The total stays null in the JSON until a new size is set, so an old total is never paired
    // with the new count of 0.
    status.total_bytes.reset();
    status.error_kind.reset();
    status.message = std::move(message);
}

std::string update_status_json(const UpdateStatus& status) {
    auto text_or_null = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
    // ordered_json keeps insertion order, so the order of these assignments is the key order of
    // the answer.
    nlohmann::ordered_json out;
    out["state"] = status.state;
    out["current_version"] = status.current_version;
    out["latest_version"] = text_or_null(status.latest_version);
    out["minimum_version"] = text_or_null(status.minimum_version);
    out["update_required"] = status.update_required;
    out["notes"] = text_or_null(status.notes);
    out["downloaded_bytes"] = status.downloaded_bytes;
    out["total_bytes"] = status.total_bytes ? nlohmann::ordered_json(*status.total_bytes) : nullptr;
    out["message"] = status.message;
    out["error_kind"] = text_or_null(status.error_kind);
    out["busy"] = status.busy;
    out["can_install"] = status.can_install;
    // Every text is valid UTF-8 already; replacing keeps a stray byte from throwing.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::string> respond_update_status(const Result<UpdateStatus>& status) {
    if (!status.ok()) return Error(status.error().message());
    return update_status_json(*status);
}

}  // namespace qm
