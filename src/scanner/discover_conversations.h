#pragma once
// The user's Codex sessions, offered as conversations to track, newest first.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "scanner/discovered_conversation.h"
#include "scanner/file_context.h"

namespace qm {

// Adds `path`; true when it was there already (paths compare component by component).
bool insert_seen_path(std::set<std::filesystem::path>& seen, const std::filesystem::path& path);

// The session a file holds, titled by the hint, its header or its id, timed by `time` or the
// file's modification time. None for a sub-agent's session, an unreadable or unfinished header,
// or a session without id.
std::optional<DiscoveredConversation> conversation_from_session_file(const std::filesystem::path& path,
                                                                     const ThreadHint& hint,
                                                                     std::optional<std::string> time);

// From the newest index database, then the session files the index did not name.
std::vector<DiscoveredConversation> discover_conversations_in(const std::filesystem::path& codex_home);

// The command body: the stored settings' Codex folder. Only reading the archive can fail.
Result<std::vector<DiscoveredConversation>> discover_conversations(const std::filesystem::path& database_path);

}  // namespace qm
