#pragma once
// Which shell-service commands a page may call, and within which path and URL
// scopes. Fixed when the program is built; the application's own commands are
// outside it.
#include <QString>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace belvarin::shell {

struct CommandGrant {
  std::optional<std::uint64_t> scope;  // an entry of AccessPolicy::commandScopes
  std::vector<std::string> windows;    // window-label patterns ("*" any run)
  std::vector<std::string> webviews;   // web-view label patterns
  bool localOnly = true;               // pages served from the embedded assets only
};

struct AccessScope {
  std::vector<Json> allow;  // {"path": pattern} or {"url": pattern}
  std::vector<Json> deny;
};

struct AccessPolicy {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // "plugin:<service>|<command>"
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, AccessScope> commandScopes;
  std::map<std::string, AccessScope> globalScopes;  // by service key
  bool checkAppCommands = false;
};

// The scope a granted call runs with: every command scope of a matching grant
// together with the service's global scope.
struct ResolvedScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// Who is calling: the window's label, the web view's label and whether the
// page is one of the application's own (local) pages.
struct Caller {
  QString window;
  QString webview;
  bool local = false;
};

// This program's policy: grants for window "main" and local pages only.
AccessPolicy build_access_policy();

// The scope of a granted call; nullopt when the policy does not grant it.
std::optional<ResolvedScope> authorize(const AccessPolicy& policy, std::string_view commandKey, const Caller& caller);

// "Command {} not allowed by ACL".
std::string not_allowed_text(std::string_view commandKey);

// A "*" pattern over a whole text ("*" stands for any run of characters).
bool wildcard_match(std::string_view pattern, std::string_view text);

// The opener's check: the URL matches an allow pattern and no deny pattern.
bool url_in_scope(const ResolvedScope& scope, std::string_view url);

// The per-user folders that path patterns start with.
struct FolderVariables {
  std::filesystem::path appData, appConfig, appLocalData, appCache, appLog;
};

// File-system scope checks. Paths are compared canonically: symbolic links
// are resolved (also those whose target does not exist yet) and "." and ".."
// removed before a path is matched, and matching
// works on whole path components, so "/a/b" never matches "/a/bc". Paths the
// user picked in a dialog stay allowed for the rest of the run. Thread-safe.
class PathScope {
 public:
  explicit PathScope(FolderVariables folders);

  // True when `path` (absolute) matches an allow pattern or a picked path and
  // no deny pattern.
  bool allows(const ResolvedScope& scope, const std::filesystem::path& path) const;
  // The same for the entry `path` names itself (a link as the link, for a
  // rename, a removal or an lstat): its folder resolved, its last component not.
  bool allows_entry(const ResolvedScope& scope, const std::filesystem::path& path) const;

  // A picked file allows that file only; a picked folder that folder and what
  // lies below it. Nothing above either.
  void allow_picked(const std::filesystem::path& path);

  const FolderVariables& folders() const { return folders_; }

  // The path with every link on it resolved, a dangling one included (it
  // leads where a write through it would create a file), "." and ".."
  // removed; empty when it cannot be resolved (a loop of links).
  static std::filesystem::path canonical(const std::filesystem::path& path);
  // The entry the path names: its folder resolved, its last component kept.
  static std::filesystem::path canonical_entry(const std::filesystem::path& path);

 private:
  bool matches(const std::string& pattern, const std::vector<std::string>& parts) const;
  bool allows_resolved(const ResolvedScope& scope, const std::filesystem::path& real) const;

  FolderVariables folders_;
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> pickedFiles_;
  std::set<std::filesystem::path> pickedFolders_;
};

// "forbidden path: {}".
std::string forbidden_path_text(const std::string& path);

}  // namespace belvarin::shell
