/*
 * Writes session files line by line, ingests them through a shared bench, and compares the stored
 * prompts and counters with literal strings. Cases follow one path: a case lambda appends lines to
 * a SessionFile, ingest_ok reads the file, and the rows are read back as columns joined by a bar
 * and rows joined by a semicolon. The checks cover which lines become prompts, how text and time
 * are cleaned, how ids and fingerprints are derived, and when two lines count as one prompt.
 * Counters run on for the life of a bench, so tests that share one across cases either reset them
 * or expect running totals.
 */
#include "scanner/ingest_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/digest.h"
#include "scanner/prompt_ids.h"
#include "ingest_bench.h"

namespace qm {
namespace {

using test::IngestBench;
using test::kProject;
using test::ojson;
using test::SessionFile;

// The text and the millisecond constant below it are the same instant and must change together:
// 1740787200 s is midnight on 2025-03-01, and 8 h 15 min 31 s adds 29731 s, which gives
// 1740816931000 ms. Expected rows spell the value out again.
constexpr const char* t0 = "2025-03-01T08:15:31.000Z";
constexpr std::int64_t t0_ms = 1740816931000;
// It ends without a line break, so a case that wants the request heading on its own line has to
// add the break itself.
const std::string block = "<in-app-browser-context>\nurl: https://example.test/\n</in-app-browser-context>";

// The list runs parallel to the content parts, one kind per part. Where its length differs from
// the number of parts, the line yields no prompt.
ojson kinds(ojson list) { return {{"internal_chat_message_metadata_passthrough", {{"content_item_kinds", list}}}}; }
// The value is in seconds with a fraction, unlike the ISO text of the line itself, and it takes
// precedence over the line's timestamp when a prompt's time is chosen.
ojson create_time(double x) { return {{"internal_chat_message_metadata_passthrough", {{"create_time", x}}}}; }

// Builds the outer envelope by hand for shapes the SessionFile helpers are not used for, such as
// another role, another event type or a kind in the wrong case.
ojson line(const char* type, const char* timestamp, ojson payload) {
    return {{"timestamp", timestamp}, {"type", type}, {"payload", payload}};
}

struct LineCase {
    const char* name;
    std::function<void(SessionFile&)> write;
};

// Both checks matter: an ignored line must store no row and must also leave the counters alone,
// because a skipped count means a prompt was recognised and found again.
TEST(IngestLine, LinesThatCarryNoUserPromptAddNothingAndCountNothing) {
    // Three text parts, used below with a list of only two kinds. With the lengths apart nothing
    // tells which part the user typed, so even the part that lines up with user.text is not
    // stored.
    const ojson two = ojson::array({{{"type", "input_text"}, {"text", "a"}}, {{"type", "input_text"}, {"text", "b"}},
                                    {{"type", "input_text"}, {"text", "c"}}});
    const LineCase cases[] = {
        {"assistant", [](SessionFile& f) { f.assistant_response("hello", t0); }},
        {"developer role",
         [](SessionFile& f) {
             // Only the role differs from a user message here; type and content have the usual
             // form, so the case shows that the role alone keeps the line out.
             f.line(line("response_item", t0,
                         {{"type", "message"}, {"role", "developer"}, {"content", {{{"type", "input_text"}, {"text", "x"}}}}}));
         }},
        {"other event", [](SessionFile& f) { f.line(line("event_msg", t0, {{"type", "agent_message"}, {"message", "x"}})); }},
        {"kind case", [](SessionFile& f) { f.line(line("Event_msg", t0, {{"type", "user_message"}, {"message", "x"}})); }},
        {"compacted", [](SessionFile& f) { f.compacted("summary", t0); }},
        {"no payload", [](SessionFile& f) { f.line({{"timestamp", t0}, {"type", "event_msg"}}); }},
        {"replayed line",
         [](SessionFile& f) {
             // The replay mark sits beside the payload here, while the next two cases put it
             // inside the payload under two different names. Any of the three places is enough to
             // drop the line.
             f.line({{"timestamp", t0}, {"type", "event_msg"}, {"replayed", true},
                     {"payload", {{"type", "user_message"}, {"message", "x"}}}});
         }},
        {"replayed payload", [](SessionFile& f) { f.user_event("x", t0, {{"replayed", true}}); }},
        {"is_replay payload", [](SessionFile& f) { f.user_response({"x"}, t0, {{"is_replay", true}}); }},
        {"white space only", [](SessionFile& f) { f.user_event(" \n\t\u3000", t0); }},
        {"request heading only after block", [&](SessionFile& f) { f.user_event(block + "\n## My request:\n \n", t0); }},
        {"block without request", [&](SessionFile& f) { f.user_event(block + "\nhello", t0); }},
        {"injected event", [](SessionFile& f) { f.user_event("   <environment_context>\n<cwd>/x</cwd>", t0); }},
        {"injected response without kinds", [](SessionFile& f) { f.user_response({"<user_instructions>x"}, t0); }},
        {"injected after stripping", [&](SessionFile& f) { f.user_event(block + "\n## My request:\n<turn_aborted>", t0); }},
        {"no user text kind", [](SessionFile& f) { f.user_response({"x"}, t0, kinds({"user.image"})); }},
        {"kinds and content apart", [&](SessionFile& f) {
             // Written by hand because the kinds have to disagree with the content: three parts
             // against two kinds.
             f.line(line("response_item", t0,
                         {{"type", "message"}, {"role", "user"}, {"content", two},
                          {"internal_chat_message_metadata_passthrough", {{"content_item_kinds", {"user.text", "other"}}}}}));
         }},
        {"create_time at year 10000", [](SessionFile& f) { f.user_event("x", t0, create_time(253402300799.0)); }},
        {"negative create_time", [](SessionFile& f) { f.user_event("x", t0, create_time(-0.5)); }},
        {"unparsable timestamp", [](SessionFile& f) { f.user_event("x", "yesterday"); }},
        {"empty timestamp", [](SessionFile& f) { f.user_event("x", ""); }},
        {"before the cutoff", [](SessionFile& f) { f.user_event("x", "2025-03-01T08:15:29.999Z"); }},
    };
    // One bench serves the whole table, so a prompt stored by mistake also shows up in the cases
    // after it. The first failing name is the one to look at.
    IngestBench bench;
    for (const LineCase& c : cases) {
        // The cutoff is 08:15:30.000, one second before t0. Lines at t0 are therefore late enough
        // and must be rejected for their own reason, while the last case at 08:15:29.999 misses
        // the cutoff by one millisecond.
        SessionFile f = bench.session(t0_ms - 1000);
        c.write(f);
        bench.ingest_ok(f);
        EXPECT_EQ(bench.prompts(), "") << c.name;
        // The form is added+skipped, where skipped means a prompt that was already stored.
        EXPECT_EQ(bench.counted(), "0+0") << c.name;
    }
}

TEST(IngestLine, SessionsOutsideEveryRuleAreNotRead) {
    // An empty stored value stands for a session that is not read at all, and the check on passed
    // lines below is derived from it.
    struct Case {
        const char* name;
        std::optional<std::string> cwd;
        bool subagent;
        std::string stored;
    } cases[] = {
        {"tracked project", std::string(kProject), false, "x|event"},
        {"other project", "/projects/beta", false, ""},
        {"sub-agent", std::string(kProject), true, ""},
        // Without a folder the session is keyed by its id, which only a conversation rule admits.
        {"no folder", std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        // Each case needs its own bench, since the expected prompts and passed-over counts are
        // those of the whole bench.
        IngestBench bench;
        // A cutoff at the epoch lets any prompt in this test through on time, so only the project
        // and sub-agent rules decide the outcome.
        bench.cutoffs().projects[std::string(kProject)] = test::at_ms(0);
        SessionFile f = bench.home().session();
        f.header(test::meta_with(c.cwd, c.subagent ? ojson("exec") : ojson("cli")));
        // Malformed text in an unread session is never looked at.
        f.user_event("x", t0).raw(R"({"type":"event_msg","timestamp":"2025-03-01T08:16:00Z","payload":{"type":"user_message","message":null}})"
                                  "\n");
        bench.ingest_ok(f);
        EXPECT_EQ(bench.prompts(), c.stored) << c.name;
        // The malformed line works as a probe. A session that is read reports it as unreadable 1,
        // while one that is not read reports 0, which tells an unread file apart from a file whose
        // prompts were merely dropped.
        EXPECT_EQ(bench.passed_over(), c.stored.empty() ? "unreadable 0 too large 0 id clash 0" : "unreadable 1 too large 0 id clash 0")
            << c.name;
    }

    // The counterpart of the last case above: again no folder is given, but now a conversation
    // rule names the session id, so the session is admitted.
    IngestBench bench;
    SessionFile f = bench.home().session();
    test::SessionMeta meta;
    meta.id = "s-1";
    f.header(meta).user_event("x", t0);
    bench.cutoffs().conversations["s-1"] = test::at_ms(0);
    bench.ingest_ok(f);
    // Without a folder the project becomes the id with a conversation: prefix, and the title falls
    // back to the id itself.
    EXPECT_EQ(bench.prompts("project,session_title"), "conversation:s-1|s-1");
}

TEST(IngestLine, StoresTheCleanedTextAndItsTime) {
    struct Case {
        const char* name;
        std::function<void(SessionFile&)> write;
        // Content comes first and is compared untrimmed, so leading blanks and a trailing line
        // feed are part of the expectation.
        std::string stored;  // content|timestamp|ts_ms|source
    } cases[] = {
        {"event", [](SessionFile& f) { f.user_event("hello", t0); },
         "hello|2025-03-01T08:15:31.000Z|1740816931000|event"},
        {"response parts", [](SessionFile& f) { f.user_response({"a", "b"}, t0); },
         "ab|2025-03-01T08:15:31.000Z|1740816931000|response"},
        {"untrimmed", [](SessionFile& f) { f.user_event("  spaced\n", t0); },
         "  spaced\n|2025-03-01T08:15:31.000Z|1740816931000|event"},
        {"request heading without block", [](SessionFile& f) { f.user_event("## My request:\nq", t0); },
         "## My request:\nq|2025-03-01T08:15:31.000Z|1740816931000|event"},
        {"block stripped", [&](SessionFile& f) { f.user_event(" " + block + "\n\n## My request:\nWhat?", t0); },
         "What?|2025-03-01T08:15:31.000Z|1740816931000|event"},
        {"block later kept", [&](SessionFile& f) { f.user_event("see " + block, t0); },
         "see " + block + "|2025-03-01T08:15:31.000Z|1740816931000|event"},
        {"marker after text", [](SessionFile& f) { f.user_event("read <environment_context>", t0); },
         "read <environment_context>|2025-03-01T08:15:31.000Z|1740816931000|event"},
        // Kinds say what the parts are, so a marker in a user text part is what the user typed.
        {"marker with kinds", [](SessionFile& f) { f.user_response({"<INSTRUCTIONS>"}, t0, kinds({"user.text"})); },
         "<INSTRUCTIONS>|2025-03-01T08:15:31.000Z|1740816931000|response"},
        {"create_time", [](SessionFile& f) { f.user_event("x", t0, create_time(1700000000.1234)); },
         "x|2023-11-14T22:13:20.123Z|1700000000123|event"},
        // Halves round away from zero; this one is also exactly the cutoff.
        {"create_time half", [](SessionFile& f) { f.user_event("x", t0, create_time(1700000000.0625)); },
         "x|2023-11-14T22:13:20.063Z|1700000000063|event"},
        {"offset and micros", [](SessionFile& f) { f.user_event("x", "2025-03-01T10:15:31.999999+02:00"); },
         "x|2025-03-01T08:15:31.999Z|1740816931999|event"},
    };
    IngestBench bench;
    std::uint64_t added = 0;
    for (const Case& c : cases) {
        // The cutoff equals the rounded time of the half case: 1700000000.0625 s is
        // 1700000000062.5 ms, which rounds to 1700000000063. The prompt is stored, so the cutoff
        // is inclusive; truncating to 062 would lose it. By contrast, digits beyond the
        // millisecond in a line's timestamp are cut off: 31.999999 becomes 31.999, not 32.000.
        SessionFile f = bench.session(1700000000063);
        c.write(f);
        bench.ingest_ok(f);
        // Limited to this case's session because the bench still holds the prompts of the cases
        // before it.
        EXPECT_EQ(bench.prompts_of(f, "content,timestamp,ts_ms,source"), c.stored) << c.name;
        // The counter is cumulative over the shared bench, so it must grow by exactly one per
        // case.
        EXPECT_EQ(bench.counts().added, ++added) << c.name;
    }
    // Several cases use the same t0, yet none is taken for a repeat, because each case has a
    // session of its own.
    EXPECT_EQ(bench.counts().skipped, 0u);
}

// Only times RFC 3339 can write are stored: a line time that an offset carries past a four-digit
// year is no usable time, as a create time there is.
TEST(IngestLine, LineTimesOutsideFourDigitYearsAreNoTime) {
    IngestBench bench;
    // The lowest possible cutoff keeps the cutoff rule out of play, so a missing prompt can only
    // be due to its time.
    SessionFile f = bench.session(Instant::kEarliestMs);
    // The first time is one hour before year 0 once the +01:00 offset is removed. The last one,
    // with -00:01, lands at 10000-01-01T00:00:59.999Z. The two in the middle are the outermost
    // values that can still be written with four digits.
    f.user_event("shifted before year 0", "0000-01-01T00:00:00+01:00")
        .user_event("first of year 0", "0000-01-01T00:00:00Z")
        .user_event("last of year 9999", "9999-12-31T23:59:59.999Z")
        .user_event("shifted past year 9999", "9999-12-31T23:59:59.999-00:01");
    bench.ingest_ok(f);
    EXPECT_EQ(bench.prompts("content,timestamp"),
              "first of year 0|0000-01-01T00:00:00.000Z;last of year 9999|9999-12-31T23:59:59.999Z");
    // The two lines without a usable time are in neither count: they are ignored, not skipped as
    // duplicates.
    EXPECT_EQ(bench.counted(), "2+0");
}

TEST(IngestLine, RowsCarryTheDocumentedDigestsAndDefaults) {
    IngestBench bench;
    SessionFile f = bench.session();
    // This line carries an item id and the next one does not, so the two ways of deriving a prompt
    // id are both covered.
    f.user_response({"with id"}, t0, {{"id", "msg_1"}});
    f.user_event("a\r\nb", t0);
    bench.ingest_ok(f);
    const std::string session = f.uuid(), project(kProject);
    // Sorting by source puts event before response although the response was written first; the
    // expected string below follows that order.
    const std::string rows = bench.archive().rows(
        "SELECT p.id,p.fingerprint,p.project,p.session_id,p.session_title,p.preview,p.chars,f.excluded,f.upload_state,"
        "f.decision,f.updated_at FROM prompts p JOIN fingerprints f USING(fingerprint) ORDER BY p.source");
    // Without an item id, the prompt id digests project, session, time, source and the text with
    // its line breaks normalised, and the fingerprint digests project and the same text. Content
    // and preview keep the original bytes, so the length is 4 for a, CR, LF, b, while both digests
    // use the three-character form. These inputs identify stored rows, and changing them would
    // make old prompts look new.
    const std::string event_row = sha256_hex_parts({project, session, "2025-03-01T08:15:31.000Z", "event", "a\nb"}) +
                                  "|" + sha256_hex_parts({project, "a\nb"}) + "|" + project + "|" + session + "|" +
                                  session + "|a\r\nb|4|0|pending||2025-03-01T08:15:31.000Z";
    // With an item id, the prompt id depends on project, session and that id only; time, source
    // and text play no part. The session id appears twice in the row because it also serves as the
    // title.
    const std::string response_row = sha256_hex_parts({project, session, "msg_1"}) + "|" +
                                     sha256_hex_parts({project, "with id"}) + "|" + project + "|" + session + "|" +
                                     session + "|with id|7|0|pending||2025-03-01T08:15:31.000Z";
    EXPECT_EQ(rows, event_row + ";" + response_row);
}

TEST(IngestLine, LineBreakFormsShareFingerprintAndTimeDerivedId) {
    IngestBench bench;
    SessionFile f = bench.session();
    // Same session, time and source, and the same text once CR LF is read as LF. The derived ids
    // are therefore equal, and the second line is counted as skipped.
    f.user_event("first\r\nsecond \r", t0).user_event("first\nsecond \r", t0);
    SessionFile g = bench.home().session();
    // A different session and time give a new id, so this prompt is added. The blanks and the line
    // break around its text do not affect the fingerprint, which stays the one shared with f.
    g.header(test::meta_with(std::string(kProject))).user_event("  first\nsecond \r\n", "2025-03-02T00:00:00Z");
    bench.ingest_ok(f);
    bench.ingest_ok(g);
    // The second line of f has the same id as the first: found again.
    EXPECT_EQ(bench.counted(), "2+1");
    // The stored text keeps the form that was read first; normalising is for the digests only.
    EXPECT_EQ(bench.prompts("content"), "first\r\nsecond \r;  first\nsecond \r\n");
    EXPECT_EQ(bench.archive().rows("SELECT count(DISTINCT fingerprint) FROM prompts"), "1");
}

TEST(IngestLine, TheOtherKindOfLineWithinTwoSecondsIsTheSamePrompt) {
    struct Case {
        const char* event_time;
        // Separate prompts are listed by time, not by reading order, which is why the event comes
        // first in the 28.999 case.
        std::string counted, stored;
    } cases[] = {
        {"2025-03-01T08:15:31.000Z", "1+1", "x|response"},
        {"2025-03-01T08:15:32.500Z", "1+1", "x|response"},
        {"2025-03-01T08:15:33.000Z", "1+1", "x|response"},
        {"2025-03-01T08:15:29.000Z", "1+1", "x|response"},
        {"2025-03-01T08:15:33.001Z", "2+0", "x|response;x|event"},
        {"2025-03-01T08:15:28.999Z", "2+0", "x|event;x|response"},
        {"2025-03-01T08:15:33.500Z", "2+0", "x|response;x|event"},
    };
    IngestBench bench;
    for (const Case& c : cases) {
        // Without the reset the counts would include the earlier cases, and the literal
        // expectations would no longer hold.
        bench.counts() = {};
        SessionFile f = bench.session();
        // The event text has blanks around it, so a match also shows that the comparison trims
        // both sides. The response is read first and is the row that stays.
        f.user_response({"x"}, t0).user_event(" x ", c.event_time);
        bench.ingest_ok(f);
        EXPECT_EQ(bench.counted(), c.counted) << c.event_time;
        EXPECT_EQ(bench.prompts_of(f, "trim(content),source"), c.stored) << c.event_time;
    }

    // The same kind twice is not a cross-kind duplicate; another text is not one either.
    bench.counts() = {};
    SessionFile f = bench.session();
    // The two events are one second apart, inside the window, but of the same kind, so both are
    // stored. The response falls at the same second as the second event but has another text.
    f.user_event("x", t0).user_event("x", "2025-03-01T08:15:32Z").user_response({"y"}, "2025-03-01T08:15:32Z");
    bench.ingest_ok(f);
    EXPECT_EQ(bench.counted(), "3+0");
}

// Codex writes some messages differently in its two lines: typed with images, the response item's
// text parts hold a label pair per image; made of several text inputs, the event joins them by
// nothing. Either is one prompt holding what the user typed, whichever line is read first; an
// image sent without a word is no prompt.
// The content parts Codex writes for an image: its label pair around it.
ojson image(int n) {
    const std::string name = "[Image #" + std::to_string(n) + "]";
    // The label pair is two separate text parts around the image part, without line feeds of their
    // own. A label is recognised as a whole part, which a later case uses by putting the label and
    // the typed word into one part.
    return ojson::array({{{"type", "input_text"}, {"text", "<image name=" + name + ">"}},
                         {{"type", "input_image"}, {"image_url", "data:image/png;base64,AAAA"}},
                         {{"type", "input_text"}, {"text", "</image>"}}});
}
ojson typed(const std::string& text) { return ojson::array({{{"type", "input_text"}, {"text", text}}}); }
// Appends the parts of the second list one by one; pushing the list itself would nest an array
// inside the content. The first list is taken by value, so the caller's copy is unchanged.
ojson joined(ojson a, const ojson& b) {
    for (const auto& part : b) a.push_back(part);
    return a;
}
// The extra keys are merged last, so they add to the payload and would replace a key of the same
// name.
ojson response(const ojson& content, const char* at, const ojson& extra = ojson::object()) {
    ojson payload = {{"type", "message"}, {"role", "user"}, {"content", content}};
    payload.update(extra);
    return line("response_item", at, payload);
}
// The line feed inside the text is deliberate: removing the image labels must not disturb line
// breaks the user typed.
const std::string question = "what is in\nthis picture?";
// Depends on the question defined just above. Globals in one file are initialised in order, so
// swapping the two would read an unconstructed string.
const ojson with_image = joined(image(1), typed(question));

TEST(IngestLine, AMessageCodexWritesTwoWaysIsOnePrompt) {
    const ojson with_two_images = joined(joined(image(1), image(2)), typed(question));
    // This is 100 ms after t0 and so inside the two-second window; the next constant is 2500 ms
    // after t0 and outside it.
    const char* soon = "2025-03-01T08:15:31.100Z";
    const char* late = "2025-03-01T08:15:33.500Z";
    struct Case {
        const char* name;
        std::function<void(SessionFile&)> write;
        // Empty means that no prompt is stored. Otherwise the source shows which line was read
        // first, since that one stays and the other is only matched against it.
        std::string stored;  // content|source
    } cases[] = {
        {"image, response first", [&](SessionFile& f) { f.line(response(with_image, t0)).user_event(question, soon); },
         question + "|response"},
        {"image, event first", [&](SessionFile& f) { f.user_event(question, t0).line(response(with_image, soon)); },
         question + "|event"},
        {"two images", [&](SessionFile& f) { f.line(response(with_two_images, t0)).user_event(question, soon); },
         question + "|response"},
        {"labels after the text",
         [&](SessionFile& f) { f.line(response(joined(typed("look"), image(1)), t0)).user_event("look", soon); },
         "look|response"},
        {"only an image, response first", [&](SessionFile& f) { f.line(response(image(1), t0)).user_event("", soon); },
         ""},
        {"only an image, event first", [&](SessionFile& f) { f.user_event("", t0).line(response(image(1), soon)); }, ""},
        {"several inputs, response first",
         [&](SessionFile& f) { f.user_response({"Fix this:", "int x = 1\r\n"}, t0).user_event("Fix this:int x = 1", soon); },
         "Fix this:int x = 1\r\n|response"},
        {"several inputs, event first",
         [&](SessionFile& f) { f.user_event("Fix this:int x = 1", t0).user_response({"Fix this:", "int x = 1"}, soon); },
         "Fix this:int x = 1|event"},
        // What stays two prompts: too far apart, another text, a line feed the response lacks, a
        // label that is the text itself, the same kind twice.
        {"image, 2.5 s apart", [&](SessionFile& f) { f.line(response(with_image, t0)).user_event(question, late); },
         question + "|response;" + question + "|event"},
        {"other text", [&](SessionFile& f) { f.line(response(with_image, t0)).user_event("what is in", soon); },
         question + "|response;what is in|event"},
        {"line feed only in the event", [&](SessionFile& f) { f.user_response({"ab"}, t0).user_event("a\nb", soon); },
         "ab|response;a\nb|event"},
        {"label without its line feed",
         [&](SessionFile& f) { f.user_response({"<image name=[Image #1]>look"}, t0).user_event("look", soon); },
         "<image name=[Image #1]>look|response;look|event"},
        {"two events", [&](SessionFile& f) { f.user_event("ab", t0).user_event("a\nb", soon); }, "ab|event;a\nb|event"},
    };
    IngestBench bench;
    for (const Case& c : cases) {
        bench.counts() = {};
        // The cases share texts and times, so a new session per case keeps them from matching one
        // another's prompts.
        SessionFile f = bench.session();
        c.write(f);
        bench.ingest_ok(f);
        EXPECT_EQ(bench.prompts_of(f, "content,source"), c.stored) << c.name;
        // The number of prompts is read off the expected string: no semicolon means one row. This
        // works only while no text in the table contains a semicolon.
        const bool one = c.stored.find(';') == std::string::npos;
        // One stored prompt means that the second line was recognised and skipped (1+1), two mean
        // that both were added (2+0), and an image without words reaches neither count.
        EXPECT_EQ(bench.counted(), c.stored.empty() ? "0+0" : one ? "1+1" : "2+0") << c.name;
    }

    // Another session at the same moment is another prompt.
    bench.counts() = {};
    // The texts and times would match within one session, so only the session id keeps these two
    // prompts apart.
    SessionFile a = bench.session();
    SessionFile b = bench.session();
    a.line(response(with_image, t0));
    b.user_event(question, soon);
    bench.ingest_ok(a);
    bench.ingest_ok(b);
    EXPECT_EQ(bench.counted(), "2+0");
}

// The copies of one message from the two kinds of line are one prompt within 2 seconds either
// way, whether their texts are equal or the stored one is a response item as earlier builds
// stored it.
TEST(IngestLine, TheSameMessageWindowIsTwoSecondsEitherWay) {
    // This is what joining the text parts by line feeds gives: the opening label, the closing
    // label and then the question. The row inserted below holds this text, while the event brings
    // only the question.
    const std::string older_form = "<image name=[Image #1]>\n</image>\n" + question;
    struct Case {
        const char* event_time;
        bool one;
    } cases[] = {
        {"2025-03-01T08:15:31.150Z", true},  {"2025-03-01T08:15:32.500Z", true},  {"2025-03-01T08:15:33.000Z", true},
        {"2025-03-01T08:15:29.000Z", true},  {"2025-03-01T08:15:33.001Z", false}, {"2025-03-01T08:15:28.999Z", false},
    };
    for (const Case& c : cases) {
        for (const bool earlier_build : {false, true}) {
            // The check counts the rows of the whole archive, so each combination starts with an
            // empty one.
            IngestBench bench;
            SessionFile f = bench.session();
            if (earlier_build) {
                // Its line was read when it was stored: now only the event comes.
                const std::string project(kProject), session = f.uuid();
                // The row is built by hand because current ingestion no longer stores this form.
                // Its fingerprint comes first, so the prompt has a row to refer to.
                bench.archive().exec("INSERT INTO fingerprints(fingerprint,updated_at) VALUES('" +
                                     prompt_fingerprint(project, older_form) + "','" + t0 + "')");
                // Values follow the column order: id, fingerprint, project, session, title, time,
                // milliseconds, content, preview, length, source. The text is pasted into the SQL
                // literal, so it must not contain a single quote.
                bench.archive().exec("INSERT INTO prompts VALUES('" +
                                     prompt_id_from_text(project, session, t0, "response", older_form) + "','" +
                                     prompt_fingerprint(project, older_form) + "','" + project + "','" + session +
                                     "','t','" + t0 + "'," + std::to_string(t0_ms) + ",'" + older_form +
                                     "','',0,'response')");
            } else {
                f.line(response(with_image, t0));
            }
            f.user_event(question, c.event_time);
            bench.ingest_ok(f);
            const std::string stored = bench.archive().rows("SELECT count(*) FROM prompts");
            // One row means that the event was matched to the stored response; two mean that it
            // became a prompt of its own.
            EXPECT_EQ(stored, c.one ? "1" : "2") << c.event_time << (earlier_build ? " earlier build" : "");
        }
    }
}

// Rows an earlier build stored for such a message, with its image labels or its parts joined by
// line feeds, stay as they are (receipts and all), and reading their lines again adds nothing.
TEST(IngestLine, RowsOfTheOlderResponseFormStayAndAreFoundAgain) {
    // Static storage lets the lambdas in the table name it without a capture.
    static constexpr const char* soon = "2025-03-01T08:15:31.100Z";
    struct Case {
        const char* name;
        std::string stored;  // as the earlier build stored the response item
        // Selects whether the stored id comes from the item id or from time and text. The new line
        // then has to carry the same item id, or it would not lead to the stored row.
        bool item_id;
        std::function<void(SessionFile&, const ojson& extra)> write;
        std::string counted;
    } cases[] = {
        {"image", "<image name=[Image #1]>\n</image>\n" + question, false,
         [](SessionFile& f, const ojson& extra) { f.line(response(with_image, t0, extra)).user_event(question, soon); },
         "0+2"},
        {"image with an item id", "<image name=[Image #1]>\n</image>\n" + question, true,
         [](SessionFile& f, const ojson& extra) { f.line(response(with_image, t0, extra)).user_event(question, soon); },
         "0+2"},
        {"image alone", "<image name=[Image #1]>\n</image>\n" + question, false,
         [](SessionFile& f, const ojson& extra) { f.line(response(with_image, t0, extra)); }, "0+1"},
        {"several inputs", "Fix this:\nint x = 1", false,
         [](SessionFile& f, const ojson& extra) {
             f.user_response({"Fix this:", "int x = 1"}, t0, extra).user_event("Fix this:int x = 1", soon);
         },
         "0+2"},
        {"only an image", "<image name=[Image #1]>\n</image>", false,
         [](SessionFile& f, const ojson& extra) { f.line(response(image(1), t0, extra)).user_event("", soon); }, "0+0"},
    };
    for (const Case& c : cases) {
        IngestBench bench;
        SessionFile f = bench.session();
        const std::string project(kProject), session = f.uuid();
        const std::string fingerprint = prompt_fingerprint(project, c.stored);
        // The time-derived id includes the older text, so it differs from the id the same line
        // gets today. The row has to be found in spite of that.
        const std::string id = c.item_id ? prompt_id_from_item(project, session, "msg_1")
                                         : prompt_id_from_text(project, session, t0, "response", c.stored);
        // The uploaded state differs from the default, so a row that was replaced or reset would
        // show in the snapshot.
        bench.archive().exec("INSERT INTO fingerprints(fingerprint,upload_state,updated_at) VALUES('" + fingerprint +
                             "','uploaded','" + t0 + "')");
        bench.archive().exec("INSERT INTO server_receipts VALUES('server-a','" + fingerprint + "','r1','" + t0 + "')");
        bench.archive().exec("INSERT INTO prompts VALUES('" + id + "','" + fingerprint + "','" + project + "','" +
                             session + "','t','" + t0 + "'," + std::to_string(t0_ms) + ",'" + c.stored +
                             "','',0,'response')");
        // Covers whole rows of prompts and receipts, so even a recomputed preview or length would
        // fail the comparison. The inserted preview is empty and the length 0, which no
        // recomputation would give for these texts.
        const auto snapshot = [&] {
            return bench.archive().rows("SELECT * FROM prompts") + "#" +
                   bench.archive().rows("SELECT * FROM fingerprints WHERE fingerprint='" + fingerprint + "'") + "#" +
                   bench.archive().rows("SELECT * FROM server_receipts");
        };
        const std::string before = snapshot();
        c.write(f, c.item_id ? ojson{{"id", "msg_1"}} : ojson::object());
        bench.ingest_ok(f);
        EXPECT_EQ(snapshot(), before) << c.name;
        // In the 0+2 cases both the response and the event lead back to the old row. With the
        // response alone it is 0+1, and an image without words is 0+0 because it is no prompt
        // today.
        EXPECT_EQ(bench.counted(), c.counted) << c.name;
    }
}

TEST(IngestLine, ReadingAFileAgainAddsNothing) {
    IngestBench bench;
    SessionFile f = bench.session();
    // Mixes derived ids with an item id, so finding prompts again is checked for both.
    f.user_event("one", t0).user_response({"two"}, "2025-03-01T08:20:00Z", {{"id", "m2"}}).user_event("three", "2025-03-01T08:25:00Z");
    bench.ingest_ok(f);
    EXPECT_EQ(bench.counted(), "3+0");
    bench.ingest_ok(f);
    // The counts are cumulative: the first reading adds three, and the second finds the same three
    // and adds none.
    EXPECT_EQ(bench.counted(), "3+3");
    EXPECT_EQ(bench.archive().rows("SELECT count(*) FROM prompts"), "3");
}

TEST(IngestLine, TurnContextMovesTheFollowingPromptsToItsFolder) {
    IngestBench bench;
    // Makes beta a tracked project beside alpha. Gamma has no rule, which matters for the last
    // prompt.
    bench.cutoffs().projects["/projects/beta"] = test::at_ms(0);
    SessionFile f = bench.session();
    // An empty folder leaves the current one in force, so the third line still belongs to alpha.
    // The slash at the end of the beta path is dropped before the project is looked up and stored.
    f.user_event("in alpha", t0)
        .turn_context("", "2025-03-01T08:16:00Z")
        .user_event("still alpha", "2025-03-01T08:17:00Z")
        .turn_context("/projects/beta/", "2025-03-01T08:18:00Z")
        .user_event("in beta", "2025-03-01T08:19:00Z")
        .turn_context("/projects/gamma", "2025-03-01T08:20:00Z")
        .user_event("untracked gamma", "2025-03-01T08:21:00Z");
    const FileContext after = bench.ingest_ok(f);
    // The context follows the file even into an untracked folder. If it stayed at beta, the last
    // prompt would be stored under the wrong project.
    EXPECT_EQ(after.cwd, "/projects/gamma");
    EXPECT_EQ(bench.prompts("project,content"), "/projects/alpha|in alpha;/projects/alpha|still alpha;/projects/beta|in beta");
}

TEST(IngestLine, LongLinesAreReadFromTheirTemporaryFile) {
    IngestBench bench;
    SessionFile f = bench.session();
    // Long enough for the line to take the temporary file route rather than being held in memory.
    const std::string big(100000, 'q');
    // In the second line only the first part is of kind user.text, so the long part has to be left
    // out although it makes up nearly the whole line.
    f.user_event(big, t0).user_response({"a", big}, "2025-03-01T08:20:00Z", kinds({"user.text", "other"}));
    bench.ingest_ok(f);
    // The first prompt keeps its full length while its preview is cut to 240 characters. The
    // second consists of the single letter a.
    EXPECT_EQ(bench.prompts("length(content),chars,length(preview)"), "100000|100000|240;1|1|1");
}

// Codex never rewrites a line, so a line that cannot be read is passed over rather than failing
// the file at it for good. What the user text view refuses counts as unreadable too.
TEST(IngestLine, AnUnreadableLineIsPassedOver) {
    // The first two parse as JSON but have the wrong type where the text should be, the third has
    // a number as its timestamp, the fourth has text after the object, and the fifth breaks off
    // inside a string.
    const std::string cases[] = {
        R"({"type":"event_msg","timestamp":"2025-03-01T08:16:00Z","payload":{"type":"user_message","message":null}})",
        R"({"type":"response_item","timestamp":"2025-03-01T08:16:00Z","payload":{"type":"message","role":"user","content":{}}})",
        R"({"type":"event_msg","timestamp":1})",
        R"({"type":"event_msg"} x)",
        R"({"type":"event_msg","payload":{"type":"user_mes{"type":"event_msg"})",
    };
    for (const std::string& bad : cases) {
        IngestBench bench;
        SessionFile f = bench.session();
        // The raw text is written as it stands, so the line break has to be added here; without it
        // the next line would run into the bad one.
        f.user_event("before", t0).raw(bad + "\n").user_event("after", "2025-03-01T08:17:00Z");
        bench.ingest_ok(f);
        // The line after the bad one must still be stored, which shows that reading resumes at the
        // next line break.
        EXPECT_EQ(bench.prompts("content"), "before;after") << bad;
        EXPECT_EQ(bench.passed_over(), "unreadable 1 too large 0 id clash 0") << bad;
    }
}

}  // namespace
}  // namespace qm
