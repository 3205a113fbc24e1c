#pragma once
// What turns an archive into the form a build before the kept list state wrote: its tables,
// triggers and indexes dropped. Opening it again brings them back empty.

namespace qm::test {

inline constexpr const char* kDropListState =
    "DROP TRIGGER prompts_list_update; DROP TRIGGER prompts_list_delete;"
    "DROP TRIGGER fingerprints_list_update; DROP TRIGGER receipts_list_insert;"
    "DROP TRIGGER receipts_list_update; DROP TRIGGER receipts_list_delete;"
    "DROP TRIGGER origins_list_insert; DROP TRIGGER origins_list_update;"
    "DROP TRIGGER origins_list_delete; DROP TRIGGER withdrawals_list_insert;"
    "DROP TRIGGER withdrawals_list_update; DROP TRIGGER withdrawals_list_delete;"
    "DROP TABLE visible_status_state; DROP TABLE prompt_search; DROP TABLE prompt_keys;"
    "DROP TABLE prompt_search_gaps; DROP TABLE prompt_intake; DROP TABLE visible_changes;"
    "DROP TABLE visible_status; DROP TABLE visible_status_counts; DROP TABLE visible_status_scope;"
    "DROP INDEX origins_remote_id; DROP INDEX origins_remote_fingerprint;";

}  // namespace qm::test
