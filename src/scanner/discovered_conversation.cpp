/*
 * Combines repeated sightings of a session into one entry, sorts the entries and writes them as
 * JSON. Merging only improves a stored entry field by field, so its time never goes back and a
 * known project is never replaced.
 */
#include "scanner/discovered_conversation.h"

#include <algorithm>
#include <utility>

#include "common/json_write.h"

namespace qm {

void merge_discovered_conversation(DiscoveredConversations& map, DiscoveredConversation entry) {
    auto it = map.find(entry.session_id);
    if (it == map.end()) {
        // The id is copied because the entry, which keeps its own id, is moved in the same call.
        std::string key = entry.session_id;
        map.emplace(std::move(key), std::move(entry));
        return;
    }
    DiscoveredConversation& old = it->second;
    if (entry.updated_at > old.updated_at) old.updated_at = std::move(entry.updated_at);
    if (old.project.empty() && !entry.project.empty()) old.project = std::move(entry.project);
    // A title equal to the session id marks a missing one. Both ids are still intact here, since
    // the moves above took only the time and project.
    if (old.title == old.session_id && entry.title != entry.session_id) old.title = std::move(entry.title);
}

std::vector<DiscoveredConversation> sort_discovered_conversations(std::vector<DiscoveredConversation> list) {
    std::stable_sort(list.begin(), list.end(), [](const DiscoveredConversation& a, const DiscoveredConversation& b) {
        if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
        if (a.title != b.title) return a.title < b.title;
        return a.session_id < b.session_id;
    });
    return list;
}

std::string discovered_conversations_json(const std::vector<DiscoveredConversation>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        const DiscoveredConversation& c = list[i];
        if (i > 0) out += ',';
        out += "{\"session_id\":" + json::json_quote(c.session_id) + ",\"title\":" + json::json_quote(c.title) +
               ",\"project\":" + json::json_quote(c.project) + ",\"updated_at\":" + json::json_quote(c.updated_at) +
               "}";
    }
    out += ']';
    return out;
}

}  // namespace qm
