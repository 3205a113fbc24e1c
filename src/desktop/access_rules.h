#pragma once
// Which of the shell's own commands and its facilities' commands the page may call. The window
// "main" showing the embedded page receives the default permissions of the shell's nine built-in
// command groups and nothing of the facilities; the program's own commands are not governed here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qm {

struct CommandKey {
    std::string group;
    std::string command;
    bool operator==(const CommandKey&) const = default;
};

struct Permission {
    std::string id;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::vector<std::string> scope;  // allowed values the facility checks itself
};

struct PermissionSet {
    std::string id;
    std::vector<std::string> permissions;
};

// One command group: its default set and all of its permissions.
struct Manifest {
    std::string group;
    PermissionSet default_set;
    std::vector<Permission> permissions;
    const Permission* find(std::string_view id) const;
};

// Where the calling content came from: the embedded page, or anything else.
enum class OriginKind { local, remote };

struct Grant {
    std::vector<std::string> windows;   // label patterns
    std::vector<std::string> webviews;  // label patterns; none: any web view
    OriginKind origin = OriginKind::local;
};

struct ResolvedRule {
    CommandKey key;
    std::vector<Grant> grants;
};

struct AccessRules {
    std::vector<Manifest> manifests;  // the nine built-in groups, then the three facilities
    PermissionSet core_default;       // the one set the window "main" receives
    std::vector<ResolvedRule> rules;

    // True when a rule for `key` grants the window `window_label` content of `origin`.
    bool allows(const CommandKey& key, std::string_view window_label, OriginKind origin) const;
    const Manifest* manifest(std::string_view group) const;
};

// Builds the resolved rules; an error only when a window pattern does not compile.
Result<AccessRules> build_access_rules();

// The shell's form of one of its own or a facility's commands in a page call:
// "plugin:<group>|<command>". None for any other name (the program's own commands).
std::optional<CommandKey> shell_command_key(std::string_view name);

}  // namespace qm
