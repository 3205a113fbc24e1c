#pragma once
// One entry of the list of sessions the settings dialog offers for tracking.

#include <map>
#include <string>
#include <vector>

namespace qm {

struct DiscoveredConversation {
    std::string session_id;
    std::string title;
    std::string project;     // normalised working folder; empty when unknown
    std::string updated_at;  // rfc3339_millis, so texts compare as times
    bool operator==(const DiscoveredConversation&) const = default;
};

using DiscoveredConversations = std::map<std::string, DiscoveredConversation>;  // by session id

// Adds the entry, or folds it into the one with the same session id: the later time, a project
// where there was none, a real title where there was only the id.
void merge_discovered_conversation(DiscoveredConversations& map, DiscoveredConversation entry);

// Newest first, then by title, then by session id (byte-wise); stable.
std::vector<DiscoveredConversation> sort_discovered_conversations(std::vector<DiscoveredConversation> list);

// [{"session_id":…,"title":…,"project":…,"updated_at":…},…] without spaces.
std::string discovered_conversations_json(const std::vector<DiscoveredConversation>& list);

}  // namespace qm
