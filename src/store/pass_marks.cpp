/*
 * Decides whether a pass over the archive can be skipped, or which rows it still has to look at.
 * The archive's state is put into one JSON text, and a stored mark is compared with it twice: as a
 * whole for "nothing changed", and field by field for "only rows were added". A caller asks
 * pass_work first, runs the pass, hands the returned state to PassMarks::add if the pass changed
 * nothing, and then calls write.
 */
#include "store/pass_marks.h"

namespace qm {
namespace {

// The count, then the rowid and key of the last row of prompts and of fingerprints (null when
// empty), as a JSON array. Each lookup goes straight to its row.
constexpr std::string_view kStateQuery =
    "SELECT json_array(c.count,(SELECT rowid FROM prompts ORDER BY rowid DESC LIMIT 1),"
    "(SELECT id FROM prompts ORDER BY rowid DESC LIMIT 1),"
    "(SELECT rowid FROM fingerprints ORDER BY rowid DESC LIMIT 1),"
    "(SELECT fingerprint FROM fingerprints ORDER BY rowid DESC LIMIT 1)) FROM archive_changes c WHERE c.id=1";

// The mark's count is the count, and each last row it names is still there: rowids only grow
// while the last row stands, and removing it would have been counted.
constexpr std::string_view kGrownQuery =
    "SELECT COALESCE(json_extract(p.state,'$[1]'),0),COALESCE(json_extract(p.state,'$[3]'),0) FROM pass_states p "
    "JOIN archive_changes c ON c.id=1 WHERE p.pass=?1 AND p.inputs=?2 AND json_extract(p.state,'$[0]')=c.count AND "
    "(json_extract(p.state,'$[1]') IS NULL OR EXISTS(SELECT 1 FROM prompts WHERE rowid=json_extract(p.state,'$[1]') "
    "AND id=json_extract(p.state,'$[2]'))) AND (json_extract(p.state,'$[3]') IS NULL OR EXISTS(SELECT 1 FROM "
    "fingerprints WHERE rowid=json_extract(p.state,'$[3]') AND fingerprint=json_extract(p.state,'$[4]')))";

}  // namespace

// An example is [7,120,"a",45,"b"]: change count 7, last prompt "a" at rowid 120, last fingerprint
// "b" at rowid 45. An empty table gives two nulls in its place.
Result<std::optional<std::string>> archive_state(Store& store) {
    QM_TRY_ASSIGN(sql::Statement query, store.db().cached(kStateQuery));
    QM_TRY_ASSIGN(const bool row, query.step());
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(query.column_text(0));
}

namespace {

Result<bool> marked_in_state(Store& store, std::string_view pass, std::string_view inputs,
                             const std::optional<std::string>& state) {
    // Without a state nothing can be shown to be unchanged, so the pass counts as not current.
    if (!state) return false;
    QM_TRY_ASSIGN(sql::Statement query,
                  store.db().cached("SELECT EXISTS(SELECT 1 FROM pass_states WHERE pass=?1 AND inputs=?2 AND state=?3)"));
    QM_TRY(query.bind(1, pass));
    QM_TRY(query.bind(2, inputs));
    QM_TRY(query.bind(3, std::string_view(*state)));
    QM_TRY_ASSIGN(const bool row, query.step());
    return row && query.column_int64(0) != 0;
}

}  // namespace

Result<bool> pass_is_current(Store& store, std::string_view pass, std::string_view inputs) {
    QM_TRY_ASSIGN(const std::optional<std::string> state, archive_state(store));
    return marked_in_state(store, pass, inputs, state);
}

// With the mark [7,120,"a",45,"b"], a count still at 7 and both rows in place, the result is
// {120,45} and only later rows need a look. A count of 8 finds no row, and {0,0} asks for all of
// them.
Result<PassRows> rows_to_pass(Store& store, std::string_view pass, std::string_view inputs) {
    QM_TRY_ASSIGN(sql::Statement query, store.db().cached(kGrownQuery));
    QM_TRY(query.bind(1, pass));
    QM_TRY(query.bind(2, inputs));
    QM_TRY_ASSIGN(const bool row, query.step());
    if (!row) return PassRows{};
    return PassRows{query.column_int64(0), query.column_int64(1)};
}

Result<std::optional<PassWork>> pass_work(Store& store, std::string_view pass, std::string_view inputs) {
    // The state is read before anything else and returned with the work. A row stored after this
    // read is missing from it, so a mark made from it will not match the archive, and the next
    // pass looks again.
    QM_TRY_ASSIGN(std::optional<std::string> state, archive_state(store));
    QM_TRY_ASSIGN(const bool current, marked_in_state(store, pass, inputs, state));
    if (current) return std::optional<PassWork>();
    QM_TRY_ASSIGN(const PassRows rows, rows_to_pass(store, pass, inputs));
    // An empty result means there is nothing to do, whereas {0,0} rows mean a full pass.
    return std::optional<PassWork>(PassWork{rows, std::move(state)});
}

Result<std::optional<std::string>> marked_inputs(Store& store, std::string_view pass) {
    QM_TRY_ASSIGN(sql::Statement query, store.db().cached("SELECT inputs FROM pass_states WHERE pass=?1"));
    QM_TRY(query.bind(1, pass));
    QM_TRY_ASSIGN(const bool row, query.step());
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(query.column_text(0));
}

void PassMarks::add(std::string_view pass, std::string_view inputs, const std::optional<std::string>& state_before) {
    // The texts are copied, so the caller's views need not live until write.
    if (state_before) marks_.push_back({std::string(pass), std::string(inputs), *state_before});
}

// Opens no transaction of its own: after a failure, the marks already written stay unless the
// caller rolls back.
Status PassMarks::write(Store& store) const {
    for (const Mark& mark : marks_) {
        QM_TRY_ASSIGN(sql::Statement upsert, store.db().cached("INSERT OR REPLACE INTO pass_states VALUES(?1,?2,?3)"));
        QM_TRY(upsert.bind(1, std::string_view(mark.pass)));
        QM_TRY(upsert.bind(2, std::string_view(mark.state)));
        QM_TRY(upsert.bind(3, std::string_view(mark.inputs)));
        QM_TRY(upsert.run());
    }
    return ok();
}

}  // namespace qm
