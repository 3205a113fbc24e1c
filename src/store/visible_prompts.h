#pragma once
// The visible prompts: the one shared query text that decides which archived prompts lie inside
// a tracked window, and derives each one's status, tracking kind and display project name.
// Every caller appends its own SELECT over `visible` to the same text, so all agree.
//
// Parameters: ?1 is "now" in milliseconds (the same instant given to apply_tracking_scope on this
// connection just before); the caller's own SELECT uses ?2 and up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/sqlite.h"

namespace qm {

struct PromptItem {
    std::string id;
    std::string fingerprint;
    std::string project;
    std::string project_name;
    std::string tracking_kind;
    std::string session_id;
    std::string session_title;
    std::string timestamp;
    std::string preview;
    std::string status;
    std::int64_t chars = 0;
    bool operator==(const PromptItem&) const = default;
};

// The WITH clause defining `tracked`, `ranked` and `visible`, one space, and `final_select`.
std::string visible_prompts_statement(std::string_view final_select);

// The condition that makes the prompts row `p` tracked, as the WITH clause has it; ?1 as there.
std::string_view tracked_prompt_condition();

// The item columns in the order map_prompt_row reads them.
inline constexpr std::string_view kPromptItemColumns =
    "id,fingerprint,project,project_name,session_id,session_title,timestamp,preview,status,chars,tracking_kind";

// The filter of the list count and list page: ?2 project key, ?3 session id, ?4 status, ?5 search
// text; an empty text switches its condition off.
inline constexpr std::string_view kPromptFilter =
    "(?2='' OR project=?2) AND (?3='' OR session_id=?3) AND (?4='' OR status=?4) AND "
    "(?5='' OR instr(lower(session_title),lower(?5))>0 OR EXISTS(SELECT 1 FROM prompts body "
    "WHERE body.id=visible.id AND instr(lower(body.content),lower(?5))>0))";

// The callers' final SELECTs.
std::string status_summary_select();
std::string list_count_select();
std::string list_page_select();          // ?6 = offset; 40 rows a page
std::string detail_select();             // adds the full content as a twelfth column; ?2 = id
std::string detail_page_select();        // ?2 = id
std::string exclusion_check_select();    // ?2 = id
std::string upload_batch_select();       // adds the content's byte count; ?2 = batch limit

inline constexpr int kListPageSize = 40;

// Reads the eleven item columns of the current row.
Result<PromptItem> map_prompt_row(const sql::Statement& row);
// Steps the statement: the next item, none at the end, or the first error.
Result<std::optional<PromptItem>> next_prompt_item(sql::Statement& rows);

}  // namespace qm
