#pragma once
// An archived prompt as it is inserted into `prompts`, and a stored one as the clash lookups and
// the re-sanitising pass read it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/sqlite.h"

namespace qm {

inline constexpr std::size_t preview_max_chars = 240;

// Which kind of session line a prompt came from (the `source` column).
inline constexpr std::string_view prompt_source_response = "response";
inline constexpr std::string_view prompt_source_event = "event";

// A row of `prompts`, members in column order.
struct PromptRecord {
    std::string id;
    std::string fingerprint;
    std::string project;
    std::string session_id;
    std::string session_title;
    std::string timestamp;  // rfc3339_millis of ts_ms
    std::int64_t ts_ms = 0;
    std::string content;  // after the browser context is removed; not trimmed
    std::string preview;  // first preview_max_chars characters of content
    std::int64_t chars = 0;
    std::string source;
};

// A stored prompt with the decision state of its fingerprint row.
struct ExistingPrompt {
    std::string id;
    std::string fingerprint;
    std::string content;
    bool excluded = false;
    std::string upload_state;
    std::string decision;
};

// The preview and character count of `content`.
void set_preview_and_chars(PromptRecord& record);

// Columns first..first+5 of a row: id, fingerprint, content, excluded, upload_state, decision.
ExistingPrompt existing_prompt_from_row(const sql::Statement& row, int first = 0);

}  // namespace qm
