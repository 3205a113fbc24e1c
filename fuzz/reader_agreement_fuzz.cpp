// The streaming reader against the tree reader: for every input both accept or both refuse, as a
// plain value and as a session Record, and an accepted Record reads the same both ways. The tree
// side reads the Record with json_read's record rules, the schema written out here once more.

#include <charconv>
#include <cstdint>
#include <string>

#include "common/json_parse.h"
#include "common/json_read.h"
#include "fuzz_support.h"
#include "scanner/session_record.h"
#include "scanner_json/json_pull_reader.h"

namespace qm {

// Found by the json_read field templates through argument-dependent lookup.
Status read_value(const json::Value& v, SessionSource& out) {
    // Cleared first, so that null leaves an empty source. A string sets the flag if it contains
    // "subagent" anywhere, as "my-subagent-1" does. An object sets it if one of its own keys is
    // exactly "subagent", whatever the value, and leaves the text empty.
    out = {};
    switch (v.kind()) {
        case json::Kind::null: return ok();
        case json::Kind::string:
            out.text = v.as_string();
            out.subagent = out.text.find("subagent") != std::string::npos;
            return ok();
        case json::Kind::object:
            for (const json::Member& m : v.as_object()) out.subagent = out.subagent || m.key == "subagent";
            return ok();
        default: return json::invalid_type(v, "a session source");
    }
}

Status read_value(const json::Value& v, ContentKind& out) {
    if (v.kind() != json::Kind::string) return json::invalid_type(v, "a content kind");
    // Any string is accepted here; only a value of another kind is an error.
    out = content_kind(v.as_string());
    return ok();
}

// The list member brings in the ContentKind overload above for its elements, so one element that
// is not a string makes the metadata fail.
Status read_value(const json::Value& v, MessageMetadata& out) {
    return json::read_struct(v, "struct MessageMetadata",
                             {json::nullable("content_item_kinds", out.content_item_kinds),
                              json::nullable("create_time", out.create_time)});
}

// The member names and their types have to match what read_record accepts. A member changed on one
// side only shows up as a disagreement in the fuzz run, not as a compile error.
Status read_value(const json::Value& v, Payload& out) {
    return json::read_struct(
        v, "struct Payload",
        {json::nullable("type", out.type), json::nullable("role", out.role), json::nullable("id", out.id),
         json::nullable("title", out.title), json::nullable("cwd", out.cwd), json::nullable("source", out.source),
         json::nullable("thread_source", out.thread_source), json::nullable("agent_path", out.agent_path),
         json::nullable("replayed", out.replayed), json::nullable("is_replay", out.is_replay),
         json::nullable("internal_chat_message_metadata_passthrough", out.internal_chat_message_metadata_passthrough)});
}

// The entry point of the tree side: the payload field leads to the Payload overload, which in turn
// uses those for the source and the metadata.
Status read_value(const json::Value& v, Record& out) {
    return json::read_struct(v, "struct Record",
                             {json::nullable("type", out.type), json::nullable("timestamp", out.timestamp),
                              json::nullable("replayed", out.replayed), json::nullable("payload", out.payload)});
}

namespace fuzz {
namespace {

// Flattens a Record to one line, so that two can be compared with == and a mismatch can be
// printed. A field added to Record or Payload is compared only once it is added here too.
std::string shown(const Record& r) {
    std::string out = r.type + "|" + r.timestamp + "|" + (r.replayed ? "t" : "f");
    // An absent payload ends the line with "-", which keeps it apart from a payload whose fields
    // are all empty.
    if (!r.payload) return out + "|-";
    const Payload& p = *r.payload;
    out += "|" + p.type + "|" + p.role + "|" + p.id + "|" + p.title + "|" + p.cwd + "|" + p.source.text +
           (p.source.subagent ? "|S" : "|s") + "|" + p.thread_source + "|" + (p.agent_path ? *p.agent_path : "-") +
           (p.replayed ? "|t" : "|f") + (p.is_replay ? "|t" : "|f");
    if (const auto& m = p.internal_chat_message_metadata_passthrough) {
        out += "|M";
        if (m->content_item_kinds) {
            for (ContentKind k : *m->content_item_kinds) out += std::to_string(static_cast<int>(k));
        }
        if (m->create_time) {
            char buf[32];
            out += '@';
            // Hexadecimal form shows the double exactly, so two times that differ in the last bit
            // give different text: 0.5 becomes "1p-1". The longest such form fits the 32 bytes.
            out.append(buf, std::to_chars(buf, buf + sizeof buf, *m->create_time, std::chars_format::hex).ptr);
        }
    }
    return out;
}

// Fails if the text is not JSON or if the tree does not fit the schema; the caller sees both as a
// refusal.
Result<Record> by_tree(std::string_view text) {
    QM_TRY_ASSIGN(const json::Value v, json::parse(text));
    Record r;
    QM_TRY(read_value(v, r));
    return r;
}

// Walks over one value without building it. finish() has to succeed as well, because the tree
// parser judges the whole text and not just its first value.
Status skipped(ByteReader& in) {
    json::PullReader r(in);
    QM_TRY(r.skip_value());
    return r.finish();
}

}  // namespace
}  // namespace fuzz
}  // namespace qm

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm;
    using namespace qm::fuzz;
    const std::string_view text = as_text(data, size);

    const auto tree = json::parse(text);
    MemoryReader whole(text);
    const Status skip_whole = skipped(whole);
    // The window size depends on the text's length and first eight bytes, so a given input always
    // gets the same windows and a failure can be replayed.
    auto pieces = windows(text, small_capacity(text));
    const Status skip_pieces = skipped(pieces);
    // Only acceptance is compared, since the two readers may word their errors differently. The
    // messages are passed along for the report.
    check(tree.ok() == skip_whole.ok(), "the readers disagree on a value", outcome(tree) + "\n" + outcome(skip_whole));
    check(tree.ok() == skip_pieces.ok(), "the readers disagree on a value in windows",
          outcome(tree) + "\n" + outcome(skip_pieces));

    const auto tree_record = by_tree(text);
    // A new reader, because skipping has already consumed `whole`.
    MemoryReader line(text);
    const auto pulled_record = read_record(line);
    // Stricter than the checks above: well-formed JSON can still be refused as a Record, and then
    // both sides must refuse it.
    check(tree_record.ok() == pulled_record.ok(), "the readers disagree on a record",
          outcome(tree_record) + "\n" + outcome(pulled_record));
    // The check before has shown that both sides agree, so when the tree side is ok
    // `pulled_record` may be dereferenced too.
    if (tree_record.ok()) {
        check(shown(*tree_record) == shown(*pulled_record), "the readers read a record differently",
              shown(*tree_record) + "\n" + shown(*pulled_record));
    }
    return 0;
}
