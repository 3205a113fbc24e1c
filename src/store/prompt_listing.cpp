/*
 * Serves the prompt list: totals by status, the count for a filter, and one page of items. Each
 * public call first asks for a transaction in which the kept tables are current. If it gets one,
 * it reads visible_status or visible_status_counts, picks a search plan where the filter has a
 * search text, and commits after the last read; if not, it computes the same answer with the
 * visible-prompts statements. The SQL is put together from fragments that share one fixed
 * parameter numbering, so one binding routine serves every statement.
 */
#include "store/prompt_listing.h"

#include <optional>
#include <string_view>

#include "store/prompt_search.h"
#include "store/visible_status.h"

namespace qm {
namespace {

// The statements' parameters: ?1 now, ?2-?5 the filter as in the visible-prompts statements,
// ?6 the offset, ?7 the search index query.
struct Bindings {
    std::int64_t now_ms = 0;
    // Borrowed, not owned: the filter must outlive the bindings and any plan that holds them. Null
    // leaves ?2 to ?5 unbound.
    const PromptFilter* filter = nullptr;
    std::int64_t offset = 0;
    std::string index_query;
};

Status bind_all(sql::Statement& s, const Bindings& b) {
    // For numbered parameters SQLite reports the highest number used, not how many there are. A
    // statement with just ?2 and ?4 gives 4, so ?1 to ?4 are bound and ?5 onward, which would be
    // out of range, are left alone.
    const int count = s.bind_parameter_count();
    if (count >= 1) QM_TRY(s.bind(1, b.now_ms));
    if (b.filter != nullptr) {
        // The order here is the numbering: project is ?2, session ?3, status ?4 and search ?5.
        const std::string* texts[] = {&b.filter->project, &b.filter->session_id, &b.filter->status, &b.filter->search};
        for (int i = 2; i <= 5 && i <= count; ++i) QM_TRY(s.bind(i, std::string_view(*texts[i - 2])));
    }
    if (count >= 6) QM_TRY(s.bind(6, b.offset));
    if (count >= 7) QM_TRY(s.bind(7, std::string_view(b.index_query)));
    return ok();
}

Result<sql::Statement> prepared(Store& store, const std::string& sql, const Bindings& b) {
    QM_TRY_ASSIGN(sql::Statement s, store.db().cached(sql));
    QM_TRY(bind_all(s, b));
    return s;
}

Bindings bindings_for(const PromptFilter& filter, std::int64_t now_ms, std::int64_t offset = 0) {
    Bindings b;
    b.now_ms = now_ms;
    b.filter = &filter;
    b.offset = offset;
    return b;
}

Result<std::int64_t> single_count(Store& store, const std::string& sql, const Bindings& b) {
    QM_TRY_ASSIGN(sql::Statement s, prepared(store, sql, b));
    QM_TRY_ASSIGN(const bool row, s.step());
    return row ? s.column_int64(0) : 0;
}

// The filter's conditions on the kept rows `v`, only those that are switched on, so that the
// indexes by project and by conversation serve them.
std::string kept_filter(const PromptFilter& f) {
    std::string out;
    auto add = [&](const char* condition) { out += out.empty() ? condition : std::string(" AND ") + condition; };
    if (!f.project.empty()) add("v.project=?2");
    if (!f.session_id.empty()) add("v.session_id=?3");
    if (!f.status.empty()) add("v.status=?4");
    return out.empty() ? "1" : out;
}

// The search of the visible-prompts statements, on the prompt row `p`.
constexpr std::string_view kSearch =
    "(instr(lower(p.session_title),lower(?5))>0 OR instr(lower(p.content),lower(?5))>0)";

// The prompts the search index names (and those it could not read whole), when they are few
// enough to look at one by one; beyond that many, walking the list in order is cheaper.
constexpr int kFewCandidates = 1000;
constexpr std::string_view kCandidates =
    "(SELECT rowid FROM prompt_search WHERE prompt_search MATCH ?7 UNION ALL SELECT key FROM prompt_search_gaps)";

// None has no search text, FewCandidates starts from the index's hits, and Walk tests the text of
// the rows in the list itself.
enum class Search { None, FewCandidates, Walk };

struct Plan {
    Search search = Search::None;
    Bindings bindings;
};

// Walk is the fallback, kept when no index query can be made from the text or when the index names
// too many prompts.
Result<Plan> plan_for(Store& store, const PromptFilter& filter, std::int64_t now_ms, std::int64_t offset = 0) {
    Plan plan;
    plan.bindings = bindings_for(filter, now_ms, offset);
    if (filter.search.empty()) return plan;
    plan.search = Search::Walk;
    if (auto query = search_index_query(filter.search)) {
        plan.bindings.index_query = std::move(*query);
        // The inner LIMIT stops the count at kFewCandidates, so a very common word costs no more
        // than that. 999 hits are still few; 1000 means "at least 1000" and leads to Walk.
        QM_TRY_ASSIGN(const std::int64_t found,
                      single_count(store, "SELECT count(*) FROM (SELECT 1 FROM prompt_search WHERE prompt_search MATCH ?7 "
                                          "LIMIT " + std::to_string(kFewCandidates) + ")",
                                   plan.bindings));
        if (found < kFewCandidates) plan.search = Search::FewCandidates;
    }
    return plan;
}

// The candidates lead; the joins are written CROSS so that SQLite keeps that order and looks the
// prompts up one by one.
std::string candidate_rows(const PromptFilter& f) {
    // The index only proposes prompts. kSearch still tests each text, which settles the gap rows
    // that are added whatever the search was.
    return "prompt_keys pk CROSS JOIN prompts p ON p.id=pk.id CROSS JOIN visible_status v ON v.ts_ms=p.ts_ms AND "
           "v.id=p.id WHERE pk.key IN " + std::string(kCandidates) + " AND " + kept_filter(f) + " AND " +
           std::string(kSearch);
}

std::string walked_rows(const PromptFilter& f) {
    return "visible_status v WHERE " + kept_filter(f) + " AND EXISTS(SELECT 1 FROM prompts p WHERE p.id=v.id AND " +
           std::string(kSearch) + ")";
}

// Must select the same rows as kept_page_sql for the same filter, or the total and the pages would
// disagree.
std::string kept_count_sql(const PromptFilter& f, Search search) {
    switch (search) {
        case Search::None:
            // The kept counts are per project or per session, not for the two together, so this
            // combination counts the rows themselves.
            if (!f.project.empty() && !f.session_id.empty()) {
                return "SELECT count(*) FROM visible_status v WHERE " + kept_filter(f);
            }
            if (!f.project.empty()) {
                // Without a status the sum runs over all statuses of the project. coalesce turns
                // the NULL that sum gives for no rows into 0.
                return "SELECT coalesce(sum(n),0) FROM visible_status_counts WHERE kind='project' AND key=?2" +
                       std::string(f.status.empty() ? "" : " AND status=?4");
            }
            if (!f.session_id.empty()) {
                return "SELECT coalesce(sum(n),0) FROM visible_status_counts WHERE kind='session' AND key=?3" +
                       std::string(f.status.empty() ? "" : " AND status=?4");
            }
            return "SELECT coalesce(sum(n),0) FROM visible_status_counts WHERE kind='all'" +
                   std::string(f.status.empty() ? "" : " AND status=?4");
        case Search::FewCandidates:
            return "SELECT count(*) FROM " + candidate_rows(f);
        case Search::Walk:
            // Every text is read; in the table's own order unless an index narrows the list.
            if (f.project.empty() && f.session_id.empty()) {
                // Starts from prompts, so that each text is met in table order and the kept row is
                // looked up only for those that match.
                return "SELECT count(*) FROM prompts p WHERE " + std::string(kSearch) +
                       " AND EXISTS(SELECT 1 FROM visible_status v WHERE v.ts_ms=p.ts_ms AND v.id=p.id AND " +
                       kept_filter(f) + ")";
            }
            return "SELECT count(*) FROM " + walked_rows(f);
    }
    return {};
}

std::string kept_page_sql(const PromptFilter& f, Search search) {
    const std::string rows = search == Search::None            ? "visible_status v WHERE " + kept_filter(f)
                             : search == Search::FewCandidates ? candidate_rows(f)
                                                               : walked_rows(f);
    // The inner query picks the 40 ids of the page: an offset of 40 skips the first page. The id
    // breaks ties between equal times, so that pages neither overlap nor leave gaps. The order is
    // repeated outside because IN does not pass it on.
    return visible_prompts_statement("SELECT " + std::string(kPromptItemColumns) +
                                     " FROM visible WHERE id IN (SELECT v.id FROM " + rows +
                                     " ORDER BY v.ts_ms DESC,v.id LIMIT 40 OFFSET ?6) ORDER BY ts_ms DESC,id");
}

Result<std::vector<std::pair<std::string, std::int64_t>>> status_rows(Store& store, const std::string& sql,
                                                                      const Bindings& b) {
    QM_TRY_ASSIGN(sql::Statement s, prepared(store, sql, b));
    std::vector<std::pair<std::string, std::int64_t>> rows;
    for (;;) {
        QM_TRY_ASSIGN(const bool row, s.step());
        if (!row) return rows;
        rows.emplace_back(s.column_text(0), s.column_int64(1));
    }
}

Result<std::vector<PromptItem>> item_rows(Store& store, const std::string& sql, const Bindings& b) {
    QM_TRY_ASSIGN(sql::Statement s, prepared(store, sql, b));
    std::vector<PromptItem> items;
    for (;;) {
        QM_TRY_ASSIGN(auto item, next_prompt_item(s));
        if (!item) return items;
        items.push_back(std::move(*item));
    }
}

}  // namespace

Result<std::vector<std::pair<std::string, std::int64_t>>> visible_status_summary(Store& store, std::int64_t now_ms) {
    Bindings b;
    b.now_ms = now_ms;
    QM_TRY_ASSIGN(auto tx, begin_current_visible_status(store, now_ms));
    // No transaction means that the kept tables cannot be used for this call, so the summary is
    // computed from the prompts.
    if (!tx) return status_rows(store, visible_prompts_statement(status_summary_select()), b);
    QM_TRY_ASSIGN(auto rows, status_rows(store, "SELECT status,n FROM visible_status_counts WHERE kind='all' ORDER BY status", b));
    QM_TRY(tx->commit());
    return rows;
}

Result<std::int64_t> count_visible_prompts(Store& store, const PromptFilter& filter, std::int64_t now_ms) {
    QM_TRY_ASSIGN(auto tx, begin_current_visible_status(store, now_ms));
    if (!tx) {
        return single_count(store, visible_prompts_statement(list_count_select()), bindings_for(filter, now_ms));
    }
    // The plan's index count and the statement it chooses run in the same transaction, so both see
    // the same archive.
    QM_TRY_ASSIGN(const Plan plan, plan_for(store, filter, now_ms));
    QM_TRY_ASSIGN(const std::int64_t count, single_count(store, kept_count_sql(filter, plan.search), plan.bindings));
    QM_TRY(tx->commit());
    return count;
}

Result<std::vector<PromptItem>> visible_prompts_page(Store& store, const PromptFilter& filter, std::int64_t offset,
                                                     std::int64_t now_ms) {
    QM_TRY_ASSIGN(auto tx, begin_current_visible_status(store, now_ms));
    if (!tx) {
        return item_rows(store, visible_prompts_statement(list_page_select()), bindings_for(filter, now_ms, offset));
    }
    QM_TRY_ASSIGN(const Plan plan, plan_for(store, filter, now_ms, offset));
    QM_TRY_ASSIGN(auto items, item_rows(store, kept_page_sql(filter, plan.search), plan.bindings));
    // The items have already been read into the vector, so nothing depends on the transaction once
    // it ends.
    QM_TRY(tx->commit());
    return items;
}

}  // namespace qm
