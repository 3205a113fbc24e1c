/*
 * Checks how prompts stored with a browser context block are rewritten to the request they
 * contain, both by a pass over the archive and when ingestion meets the cleaned form of a stored
 * line. The Resanitize tests put rows straight into the tables, run the rewrite and compare rows
 * or whole snapshots; the IngestClash tests plant an old row and then ingest a session file. A
 * rewrite touches several tables together: the prompt gets a new text and fingerprint, and the
 * decision state, receipts and origins of the old fingerprint are carried over. Old fingerprint
 * rows are kept, and a failure must leave the data as it was.
 */
#include "scanner/sanitize_history.h"

#include <gtest/gtest.h>

#include <string>

#include "ingest_bench.h"
#include "scanner/browser_context.h"
#include "scanner/prompt_ids.h"

namespace qm {
namespace {

using test::Archive;
using test::at_ms;
using test::kNowMs;

// The ingest tests below build ids from this value for lines read through the bench, so it has to
// equal the bench's own project.
constexpr std::string_view project = "/projects/alpha";
constexpr std::string_view session = "s-1";
constexpr std::string_view ts = "2025-03-01T08:15:31.000Z";
constexpr std::int64_t ts_ms = 1740816931000;
// The written form of kNowMs, the time handed to each rewrite. The two must change together, as a
// stamp is compared with this text.
constexpr std::string_view now_text = "2027-01-15T08:00:00.000Z";
const std::string block = "<in-app-browser-context>\nurl: https://example.test/\n</in-app-browser-context>";

// The defaults describe a fingerprint nobody has decided on or uploaded yet.
struct FingerprintRow {
    int excluded = 0;
    std::string upload_state = "pending";
    std::string decision;
};

// Line breaks are normalised first because stored ids are derived that way; a CR LF text would
// otherwise give an id that no row has. The default source matches the one add_stored writes.
std::string text_id(std::string_view content, std::string_view source = "event") {
    return prompt_id_from_text(project, session, ts, source, normalize_line_breaks(content));
}
std::string fingerprint_of(std::string_view content) {
    return prompt_fingerprint(project, normalize_line_breaks(content));
}

// An existing row is left as it is and the given state is then ignored, which lets several prompts
// share a fingerprint. The old updated_at makes a later stamp by the rewrite visible.
void add_fingerprint(Archive& a, const std::string& fingerprint, const FingerprintRow& f) {
    a.exec("INSERT OR IGNORE INTO fingerprints VALUES('" + fingerprint + "'," + std::to_string(f.excluded) + ",'" +
           f.upload_state + "','2025-01-01T00:00:00.000Z','" + f.decision + "')");
}

// A stored prompt of `project`/`session` at `ts` with its own fingerprint row.
ExistingPrompt add_stored(Archive& a, const std::string& id, const std::string& content, const FingerprintRow& f = {},
                          std::string_view timestamp = ts) {
    const std::string fp = fingerprint_of(content);
    add_fingerprint(a, fp, f);
    // The preview and the length of 1 are wrong on purpose for most texts, so a test can tell
    // recomputed values from ones left alone. The values are bound because the texts contain line
    // breaks and markup.
    auto s = a.db().prepare("INSERT INTO prompts VALUES(?1,?2,?3,?4,'title',?5,?6,?7,'old preview',1,'event')");
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE(s->bind(1, std::string_view(id)).ok());
    EXPECT_TRUE(s->bind(2, std::string_view(fp)).ok());
    EXPECT_TRUE(s->bind(3, project).ok());
    EXPECT_TRUE(s->bind(4, session).ok());
    EXPECT_TRUE(s->bind(5, timestamp).ok());
    // The milliseconds stay the same even if a test passes another timestamp text, so a row can
    // have an unreadable time and still a valid number.
    EXPECT_TRUE(s->bind(6, ts_ms).ok());
    EXPECT_TRUE(s->bind(7, std::string_view(content)).ok());
    Status run = s->run();
    EXPECT_TRUE(run.ok()) << run.error().message();
    // Returns the row as the rewrite expects it, including its fingerprint state. It repeats the
    // given state, not the table's, so the two differ if the fingerprint already existed.
    return {id, fp, content, f.excluded != 0, f.upload_state, f.decision};
}

PromptRecord cleaned_of(const ExistingPrompt& stored, std::string id) {
    PromptRecord r;
    // The result is dereferenced unchecked, so the stored text must begin with a block and have a
    // request that is not empty. Only content, fingerprint and id are filled in.
    r.content = *strip_browser_context(stored.content);
    r.fingerprint = fingerprint_of(r.content);
    r.id = std::move(id);
    return r;
}

// Everything the rewrite may touch.
std::string snapshot(Archive& a) {
    // The queries are sorted so that two snapshots compare equal whenever the rows are equal,
    // whatever order they were written in.
    return a.rows("SELECT * FROM prompts ORDER BY id") + "#" + a.rows("SELECT * FROM fingerprints ORDER BY fingerprint") +
           "#" + a.rows("SELECT * FROM server_receipts ORDER BY 1,2") + "#" +
           a.rows("SELECT * FROM server_origins ORDER BY 1,2");
}

Result<std::uint64_t> pass(Archive& a) { return resanitize_stored_prompts(a.store(), at_ms(kNowMs)); }

TEST(Resanitize, RewritesStoredPromptsToTheirRequest) {
    Archive a;
    const std::string old_text = block + "\n\n## My request:\nWhat?";
    const std::string crlf_text = block + "\r\n## My request:\r\nline one\r\nline two";
    add_stored(a, text_id(old_text), old_text);
    // The blank before the block does not prevent stripping, and the one at the end stays in the
    // text, giving "What? ". The id is not derived from the text, so it must survive the rewrite.
    add_stored(a, "item-derived", " " + old_text + " ");
    // Covers CR LF around the heading and inside the request. The content keeps its CR LF, while
    // the new id and fingerprint are computed from the LF form.
    add_stored(a, text_id(crlf_text), crlf_text);
    // Passed over: the block is not at the start, has no request, or the request is empty.
    const std::string kept[] = {"see " + block + "\n## My request:\nq", block + "\nno request",
                                block + "\n## My request:\n  \n"};
    for (const std::string& text : kept) add_stored(a, text_id(text), text);

    auto count = pass(a);
    ASSERT_TRUE(count.ok()) << count.error().chain();
    EXPECT_EQ(*count, 3u);
    // The id was derived from the old text and is derived anew from the cleaned one, so reading
    // the cleaned line later leads to this row. The stale preview and length are replaced as well.
    EXPECT_EQ(a.rows("SELECT id,fingerprint,preview,chars FROM prompts WHERE content='What?'"),
              text_id("What?") + "|" + fingerprint_of("What?") + "|What?|5");
    EXPECT_EQ(a.rows("SELECT id,fingerprint FROM prompts WHERE content='What? '"),
              "item-derived|" + fingerprint_of("What?"));
    EXPECT_EQ(a.rows("SELECT id,fingerprint FROM prompts WHERE content='line one\r\nline two'"),
              text_id("line one\nline two") + "|" + fingerprint_of("line one\nline two"));
    // An unchanged id shows that the row was passed over, since a rewrite would have derived
    // another one.
    for (const std::string& text : kept) {
        EXPECT_EQ(a.rows("SELECT count(*) FROM prompts WHERE id='" + text_id(text) + "'"), "1") << text;
    }
    // Old fingerprint rows stay; the cleaned one (shared by two prompts) was stamped now.
    EXPECT_EQ(a.rows("SELECT count(*) FROM fingerprints"), "7");
    // The row was created by the rewrite, so it carries the time of the pass and not the 2025 time
    // of the helper.
    EXPECT_EQ(a.rows("SELECT updated_at FROM fingerprints WHERE fingerprint='" + fingerprint_of("What?") + "'"), now_text);

    // A second pass finds nothing more to strip and must not even touch a time stamp, so the pass
    // can be repeated freely.
    const std::string before = snapshot(a);
    count = pass(a);
    ASSERT_TRUE(count.ok()) << count.error().chain();
    EXPECT_EQ(*count, 0u);
    EXPECT_EQ(snapshot(a), before);
}

TEST(Resanitize, CleanedFingerprintTakesTheMergedDecisionState) {
    struct Case {
        const char* name;
        FingerprintRow old_row;
        // Without a value the cleaned text has no fingerprint row yet, and the rewrite has to
        // create one from the old state.
        std::optional<FingerprintRow> new_row;
        // An exclusion on either side wins over an allow, and a keyword decision of the old row is
        // kept. An exclusion without a decision becomes manual_excluded. Of the upload states,
        // uncertain outranks uploaded and uploaded outranks pending, while failed counts as
        // pending, so a failed text starts over under its new fingerprint.
        std::string merged;  // excluded|upload_state|decision
    } cases[] = {
        {"manual exclusion wins over an allow", {0, "pending", "manual_allowed"}, FingerprintRow{1, "pending", "manual_excluded"},
         "1|pending|manual_excluded"},
        {"keyword kept", {1, "pending", "keyword"}, FingerprintRow{1, "pending", "manual_excluded"}, "1|pending|keyword"},
        {"keyword beside an allow", {1, "pending", "keyword"}, FingerprintRow{0, "pending", "manual_allowed"},
         "1|pending|keyword"},
        {"allow carried", {0, "pending", "manual_allowed"}, std::nullopt, "0|pending|manual_allowed"},
        {"old exclusion without decision", {1, "pending", ""}, std::nullopt, "1|pending|manual_excluded"},
        {"uploaded over pending", {0, "uploaded", ""}, FingerprintRow{}, "0|uploaded|"},
        {"failed starts over", {0, "failed", ""}, FingerprintRow{}, "0|pending|"},
        {"uncertain over uploaded", {0, "uncertain", ""}, FingerprintRow{0, "uploaded", ""}, "0|uncertain|"},
        {"new side uploaded", {0, "failed", ""}, FingerprintRow{0, "uploaded", ""}, "0|uploaded|"},
    };
    for (const Case& c : cases) {
        Archive a;
        const ExistingPrompt stored = add_stored(a, "p1", block + "\n## My request:\nq", c.old_row);
        const PromptRecord cleaned = cleaned_of(stored, "p1");
        // Has to happen before the rewrite, which merges with whatever row it finds under the
        // cleaned fingerprint.
        if (c.new_row) add_fingerprint(a, cleaned.fingerprint, *c.new_row);
        auto r = sanitize_browser_history(a.store(), cleaned, stored, at_ms(kNowMs));
        ASSERT_TRUE(r.ok()) << r.error().chain();
        // Calls the single rewrite directly, with both sides prepared, so the outcome depends only
        // on the two fingerprint rows.
        EXPECT_EQ(*r, SanitizeOutcome::rewritten) << c.name;
        EXPECT_EQ(a.rows("SELECT excluded,upload_state,decision FROM fingerprints WHERE fingerprint='" +
                         cleaned.fingerprint + "'"),
                  c.merged)
            << c.name;
        EXPECT_EQ(a.rows("SELECT fingerprint,content,preview,chars FROM prompts"), cleaned.fingerprint + "|q|q|1");
    }
}

TEST(Resanitize, ReceiptsAndOriginsAreCopiedAndTheNewOnesWin) {
    Archive a;
    const ExistingPrompt stored = add_stored(a, "p1", block + "\n## My request:\nq", {0, "uploaded", ""});
    const PromptRecord cleaned = cleaned_of(stored, "p1");
    add_fingerprint(a, cleaned.fingerprint, {});
    const std::string o = stored.fingerprint, n = cleaned.fingerprint;
    // The server id-a has a receipt under both fingerprints and id-b only under the old one. The
    // copy must therefore add id-b and leave r9 of id-a alone.
    a.exec("INSERT INTO server_receipts VALUES('id-a','" + o + "','r1','2025-01-01T00:00:00+00:00'),('id-b','" + o +
           "','r2','2025-01-02T00:00:00+00:00'),('id-a','" + n + "','r9','2025-01-09T00:00:00+00:00')");
    a.exec("INSERT INTO server_origins VALUES('id-a','" + o + "','r1','rf1'),('id-b','" + o + "','r2','rf2'),('id-a','" +
           n + "','r9','rf9')");
    auto r = sanitize_browser_history(a.store(), cleaned, stored, at_ms(kNowMs));
    ASSERT_TRUE(r.ok()) << r.error().chain();
    // With r1 copied over r9, the cleaned text would point at the receipt of the old text.
    EXPECT_EQ(a.rows("SELECT identity,id,ack_at FROM server_receipts WHERE fingerprint='" + n + "' ORDER BY 1"),
              "id-a|r9|2025-01-09T00:00:00+00:00;id-b|r2|2025-01-02T00:00:00+00:00");
    EXPECT_EQ(a.rows("SELECT identity,remote_id,remote_fingerprint FROM server_origins WHERE fingerprint='" + n +
                     "' ORDER BY 1"),
              "id-a|r9|rf9;id-b|r2|rf2");
    // Nothing of the old fingerprint is removed.
    EXPECT_EQ(a.rows("SELECT count(*) FROM server_receipts WHERE fingerprint='" + o + "'"), "2");
    EXPECT_EQ(a.rows("SELECT count(*) FROM server_origins WHERE fingerprint='" + o + "'"), "2");
    // The old row keeps its own state too; carrying it over is a copy and not a move.
    EXPECT_EQ(a.rows("SELECT upload_state FROM fingerprints WHERE fingerprint='" + o + "'"), "uploaded");
}

TEST(Resanitize, AnIdAlreadyStoredIsReusedOnlyForTheSamePrompt) {
    {
        Archive a;
        const std::string old_text = block + "\n## My request:\nq";
        const ExistingPrompt stored = add_stored(a, text_id(old_text), old_text, {1, "pending", "manual_excluded"});
        // The cleaned prompt is already stored under the id the rewrite is about to use, with the
        // same text, so the two rows have to become one.
        add_stored(a, text_id("q"), "q");
        auto count = pass(a);
        ASSERT_TRUE(count.ok()) << count.error().chain();
        // Merging into an existing row counts as a rewrite just as an update in place does.
        EXPECT_EQ(*count, 1u);
        // The old row is gone; the existing one got the recomputed preview and count.
        EXPECT_EQ(a.rows("SELECT p.id,p.preview,p.chars,f.excluded,f.decision FROM prompts p JOIN fingerprints f "
                         "USING(fingerprint)"),
                  text_id("q") + "|q|1|1|manual_excluded");
    }
    {
        Archive a;
        const std::string old_text = block + "\n## My request:\nq";
        // Here the wanted id belongs to a row with another text. Reusing it would lose one of two
        // different prompts, so the pass has to fail.
        add_stored(a, text_id(old_text), old_text);
        // Another prompt under the id the cleaned text would get.
        add_stored(a, text_id("q"), "other");
        const std::string before = snapshot(a);
        auto count = pass(a);
        ASSERT_FALSE(count.ok());
        EXPECT_EQ(count.error().message(), sanitize_id_clash_message);
        // Checked over all four tables, because the fingerprint state could otherwise have been
        // merged before the clash was noticed.
        EXPECT_EQ(snapshot(a), before);
    }
}

TEST(Resanitize, AFailedRewriteLeavesNothingAndNoOpenTransaction) {
    // Runs once on its own and once inside a transaction of the caller. In the second case the
    // failure must undo only the rewrite's own work and leave the caller's transaction open.
    for (bool nested : {false, true}) {
        Archive a;
        const ExistingPrompt stored = add_stored(a, "p1", block + "\n## My request:\nq", {0, "uploaded", ""});
        // Gives the rewrite a receipt to copy, so there is more than the prompt row that could be
        // left half done.
        a.exec("INSERT INTO server_receipts VALUES('id-a','" + stored.fingerprint + "','r1','t')");
        // ABORT in SQLite undoes only the failing statement and keeps earlier ones of the same
        // transaction. The rewrite therefore has to roll those back itself, and the snapshot would
        // show it if it did not.
        a.exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON prompts BEGIN SELECT RAISE(ABORT,'refused'); END");
        const std::string before = snapshot(a);
        std::optional<sql::Transaction> outer;
        if (nested) outer.emplace(std::move(sql::Transaction::begin(a.db()).value()));
        auto r = sanitize_browser_history(a.store(), cleaned_of(stored, "p1"), stored, at_ms(kNowMs));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "refused");
        // SQLite reports autocommit as on when no transaction is open. It must be on again after
        // the plain call and still off in the nested one.
        EXPECT_EQ(sqlite3_get_autocommit(a.db().raw()) != 0, !nested);
        if (outer) {
            // Committing before the comparison makes permanent anything the failed rewrite had
            // left in the outer transaction, so leftovers cannot hide there.
            EXPECT_TRUE(outer->commit().ok());
        }
        EXPECT_EQ(snapshot(a), before) << nested;
    }
}

TEST(Resanitize, AnUnreadableStoredTimeFailsOnlyWhenTheRowWouldBeRewritten) {
    Archive a;
    // The block has no request, so nothing is to be rewritten and the time is never needed. One
    // odd row of this kind must not stop the pass.
    add_stored(a, "p1", block + "\nno request", {}, "not a time");
    auto count = pass(a);
    ASSERT_TRUE(count.ok()) << count.error().chain();
    EXPECT_EQ(*count, 0u);
    // This row does have a request, and now the unreadable time is an error for the pass instead
    // of being replaced by some other value.
    add_stored(a, "p2", block + "\n## My request:\nq", {}, "not a time");
    count = pass(a);
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error().message(), "invalid RFC 3339 time");
}

// Ingesting a cleaned line whose unsanitised copy is already stored.
TEST(IngestClash, TheStoredUnsanitisedCopyIsRewrittenInPlace) {
    using test::IngestBench;
    // The form stored earlier; the line ingested below already brings only the request, so its
    // text and the stored one differ.
    const std::string old_text = block + "\n## My request:\nWhat?";
    struct Case {
        const char* name;
        test::ojson extra;  // of the new line
        bool item_id;
    } cases[] = {{"same item id", {{"id", "msg_1"}}, true}, {"time-derived id", test::ojson::object(), false}};
    for (const Case& c : cases) {
        IngestBench bench;
        test::SessionFile f = bench.session();
        const std::string sid = f.uuid();
        const std::string p(project);
        // With an item id the old and the new id are the same and the row is met directly. A
        // time-derived id includes the text, so the stored copy sits under another id and has to
        // be found through it.
        const std::string old_id = c.item_id ? prompt_id_from_item(p, sid, "msg_1")
                                             : prompt_id_from_text(p, sid, ts, "response", old_text);
        const std::string new_id = c.item_id ? old_id : prompt_id_from_text(p, sid, ts, "response", "What?");
        const std::string old_fp = prompt_fingerprint(p, old_text);
        // All three values differ from the defaults, so the final check shows that the state moved
        // to the new fingerprint.
        add_fingerprint(bench.archive(), old_fp, {1, "uploaded", "manual_excluded"});
        bench.archive().exec("INSERT INTO prompts VALUES('" + old_id + "','" + old_fp + "','" + p + "','" + sid +
                             "','t','" + std::string(ts) + "'," + std::to_string(ts_ms) + ",'" + old_text +
                             "','',0,'response')");
        f.user_response({"What?"}, std::string(ts), c.extra);
        bench.ingest_ok(f);
        // The rewritten row counts as a prompt found again, not as a new one.
        EXPECT_EQ(bench.counted(), "0+1") << c.name;
        // There is no filter on the id, so a second prompt left beside the rewritten one would
        // appear as another row.
        EXPECT_EQ(bench.archive().rows("SELECT p.id,p.content,f.excluded,f.upload_state,f.decision FROM prompts p JOIN "
                                       "fingerprints f USING(fingerprint)"),
                  new_id + "|What?|1|uploaded|manual_excluded")
            << c.name;
    }
}

TEST(IngestClash, ACopyThatIsNotTheUnsanitisedFormIsLeftAlone) {
    using test::IngestBench;
    IngestBench bench;
    test::SessionFile f = bench.session();
    const std::string p(project), sid = f.uuid();
    const std::string id = prompt_id_from_item(p, sid, "msg_1");
    // The key need not be a real digest here; it only has to differ from the fingerprint of the
    // incoming text.
    add_fingerprint(bench.archive(), "other-fp", {});
    bench.archive().exec("INSERT INTO prompts VALUES('" + id + "','other-fp','" + p + "','" + sid + "','t','" +
                         std::string(ts) + "'," + std::to_string(ts_ms) + ",'edited elsewhere','',0,'response')");
    f.user_response({"What?"}, std::string(ts), {{"id", "msg_1"}});
    bench.ingest_ok(f);
    // The same item id is enough to treat the line as already stored, although the texts differ.
    // The stored text has no context block, so there is nothing to strip and it is not
    // overwritten.
    EXPECT_EQ(bench.counted(), "0+1");
    EXPECT_EQ(bench.prompts("id,content"), id + "|edited elsewhere");
}

// Codex does not rewrite the line, so failing the file at it would stop every later scan there.
TEST(IngestClash, AnIdClashPassesTheLineOverAndLeavesBothPrompts) {
    using test::IngestBench;
    IngestBench bench;
    test::SessionFile f = bench.session();
    const std::string p(project), sid = f.uuid();
    const std::string old_text = block + "\n## My request:\nWhat?";
    const std::string old_fp = prompt_fingerprint(p, old_text), new_fp = prompt_fingerprint(p, "What?");
    // The id the cleaned line is going to get. Planting a different text under it below is what
    // makes the rewrite impossible.
    const std::string new_id = prompt_id_from_text(p, sid, ts, "response", "What?");
    add_fingerprint(bench.archive(), old_fp, {});
    add_fingerprint(bench.archive(), new_fp, {});
    // The unsanitised copy, and a different text already holding the cleaned id and fingerprint.
    bench.archive().exec("INSERT INTO prompts VALUES('old-id','" + old_fp + "','" + p + "','" + sid + "','t','" +
                         std::string(ts) + "'," + std::to_string(ts_ms) + ",'" + old_text + "','',0,'response')");
    // The time of 1 ms puts this row first when prompts are listed by time, as the last check
    // expects.
    bench.archive().exec("INSERT INTO prompts VALUES('" + new_id + "','" + new_fp + "','" + p + "','" + sid + "','t','" +
                         std::string(ts) + "',1,'What? (edited)','',0,'response')");
    // Selects just the two planted prompts and their fingerprints, because the lines before and
    // after the clash add rows of their own.
    const auto clashing = [&] {
        return bench.archive().rows("SELECT * FROM prompts WHERE id IN ('old-id','" + new_id + "') ORDER BY id") + "#" +
               bench.archive().rows("SELECT * FROM fingerprints WHERE fingerprint IN ('" + old_fp + "','" + new_fp +
                                    "') ORDER BY fingerprint");
    };
    const std::string before = clashing();
    // The clashing line stands between two good ones, so the test shows both that earlier work is
    // kept and that reading goes on.
    f.user_event("earlier line", "2025-03-01T08:00:00Z")
        .user_response({"What?"}, std::string(ts))
        .user_event("later line", "2025-03-01T09:00:00Z");
    bench.ingest_ok(f);
    EXPECT_EQ(bench.passed_over(), "unreadable 0 too large 0 id clash 1");
    // Only the neighbouring lines are counted. The clash is neither added nor skipped and appears
    // solely in the passed-over report.
    EXPECT_EQ(bench.counted(), "2+0");
    EXPECT_EQ(clashing(), before);
    EXPECT_EQ(bench.prompts("content"), "What? (edited);earlier line;" + old_text + ";later line");
}

}  // namespace
}  // namespace qm
