/*
 * Decides which shell commands a window may call and which paths and URLs those commands may
 * touch. build_access_policy fills a table of grants and scopes; authorize looks a command up for
 * a caller and, on success, returns the merged allow and deny entries. That result is then passed
 * to url_in_scope or to a PathScope, which holds the resolved application folders and the paths
 * the user has picked. In both checks deny entries win over allow entries, and whatever is not
 * listed is refused.
 */
#include "shell/acl/access_policy.h"

#include "core/file_access.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace belvarin::shell {
namespace fs = std::filesystem;
namespace {

// These numbers only link a grant's scope field to its entry in commandScopes, so they need to be
// distinct and nothing more.
constexpr std::uint64_t kWriteScope = 1;
constexpr std::uint64_t kReadScope = 2;

// The service key under which the automation bridge's commands are granted.
constexpr const char* kAutomationService = "automation";

struct ServiceGrants {
  const char* service;
  std::vector<const char*> commands;
};

// The full list of what build_access_policy allows: a command missing here gets no entry, and
// authorize refuses it. The table is built on first use and then shared.
const std::vector<ServiceGrants>& granted_commands() {
  static const std::vector<ServiceGrants> kGrants = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"clipboard-manager", {"write_text"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
        "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "seek",
        "stat", "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"}},
      {"haptics", {"impact_feedback", "notification_feedback", "selection_feedback", "vibrate"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", {"log"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {kAutomationService, {"execute", "get_active_window_label", "get_window_states", "log_frontend"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_always_on_top",
        "set_close_guard", "set_fullscreen", "set_min_size", "set_position", "set_size", "start_dragging", "theme", "title",
        "toggle_maximize", "unmaximize"}},
  };
  return kGrants;
}

// A file command not named here is given the read scope, so a new command that changes files has
// to be added to this set.
bool is_fs_write(std::string_view command) {
  static const std::set<std::string_view> kWrites = {"copy_file", "create", "ftruncate", "mkdir", "remove",
                                                     "rename", "truncate", "write", "write_file", "write_text_file"};
  return kWrites.count(command) != 0;
}

// A grant applies when the window or the webview label matches one of its patterns; one of the two
// is enough. An empty pattern list matches nothing, so a grant with both lists empty never
// applies.
bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  if (grant.localOnly && !caller.local) return false;
  const std::string window = caller.window.toStdString();
  const std::string webview = caller.webview.toStdString();
  const bool byWindow = std::any_of(grant.windows.begin(), grant.windows.end(),
                                    [&](const std::string& p) { return wildcard_match(p, window); });
  const bool byWebview = std::any_of(grant.webviews.begin(), grant.webviews.end(),
                                     [&](const std::string& p) { return wildcard_match(p, webview); });
  return byWindow || byWebview;
}

// Splits a path into its names and drops the root and the empty part left by a trailing slash, so
// "/data/notes/" and "/data/notes" both give data, notes.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.generic_string();
    if (text.empty() || text == "/") continue;
    parts.push_back(text);
  }
  return parts;
}

// Windows compares paths without regard to letter case; elsewhere case matters.
bool same_component(const std::string& a, const std::string& b) {
#ifdef _WIN32
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: tolower is undefined for negative values, which a plain char can
           // hold for non-ASCII bytes.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
#else
  return a == b;
#endif
}

// Compares whole names, so "/data2/x" does not count as lying under "/data", as it would with a
// plain string prefix.
bool starts_with_components(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!same_component(path[i], prefix[i])) return false;
  }
  return true;
}

bool component_glob(std::string_view pattern, std::string_view text) { return wildcard_match(pattern, text); }

// Matches components against pattern components where "**" spans one or more
// components and "*" inside a component any run of characters.
bool match_parts(const std::vector<std::string>& pat, std::size_t pi, const std::vector<std::string>& parts,
                 std::size_t ti) {
  // Both sides must run out together; leftover path components mean that the path lies deeper than
  // the pattern reaches.
  if (pi == pat.size()) return ti == parts.size();
  if (pat[pi] == "**") {
    // Tries each possible length for "**", starting at one component. With the pattern data, **
    // the path data/a/b matches once k reaches 3, but data itself does not, because the loop has
    // nothing to try.
    for (std::size_t k = ti + 1; k <= parts.size(); ++k) {
      if (match_parts(pat, pi + 1, parts, k)) return true;
    }
    return false;
  }
  if (ti == parts.size()) return false;
  // Names without a star go through same_component and so follow the platform's rule on letter
  // case.
  if (pat[pi].find('*') != std::string::npos ? !component_glob(pat[pi], parts[ti]) : !same_component(pat[pi], parts[ti])) {
    return false;
  }
  return match_parts(pat, pi + 1, parts, ti + 1);
}

}  // namespace

// Grants each listed command to the window labelled "main" for local callers, then adds the
// scopes. The denied table is left empty, so refusals come from what is absent.
AccessPolicy build_access_policy() {
  AccessPolicy policy;
  for (const auto& service : granted_commands()) {
    for (const char* command : service.commands) {
      CommandGrant grant;
      grant.windows = {"main"};
      grant.localOnly = true;
      // Only file commands carry a command scope. Both scopes hold the same pattern at present,
      // but separate ids let reading and writing be narrowed independently.
      if (std::string_view(service.service) == "fs") grant.scope = is_fs_write(command) ? kWriteScope : kReadScope;
      // Gives keys such as "plugin:fs|read_file", the form in which authorize looks them up and
      // takes them apart again.
      policy.allowed[std::string("plugin:") + service.service + "|" + command].push_back(std::move(grant));
    }
  }
  policy.commandScopes[kWriteScope].allow = {Json{{"path", "$APPDATA/**"}}};
  policy.commandScopes[kReadScope].allow = {Json{{"path", "$APPDATA/**"}}};
  for (const char* p : {"$APPDATA/**", "$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                        "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}) {
    policy.globalScopes["fs"].allow.push_back(Json{{"path", p}});
  }
  for (const char* u : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    policy.globalScopes["opener"].allow.push_back(Json{{"url", u}});
  }
  return policy;
}

// Returns nullopt for a refusal. A returned scope with empty lists is still a success: it means
// that the command is allowed and has no path or URL entries, as for the window commands.
std::optional<ResolvedScope> authorize(const AccessPolicy& policy, std::string_view commandKey, const Caller& caller) {
  const auto allowed = policy.allowed.find(std::string(commandKey));
  if (allowed == policy.allowed.end()) return std::nullopt;
  std::vector<const CommandGrant*> matching;
  for (const auto& grant : allowed->second) {
    if (grant_matches(grant, caller)) matching.push_back(&grant);
  }
  if (matching.empty()) return std::nullopt;
  // One matching denial outweighs any number of matching grants.
  if (const auto denied = policy.denied.find(std::string(commandKey)); denied != policy.denied.end()) {
    for (const auto& grant : denied->second) {
      if (grant_matches(grant, caller)) return std::nullopt;
    }
  }
  ResolvedScope scope;
  for (const CommandGrant* grant : matching) {
    // A grant without a scope still permits the command; it just adds no entries.
    if (!grant->scope) continue;
    if (const auto s = policy.commandScopes.find(*grant->scope); s != policy.commandScopes.end()) {
      scope.allow.insert(scope.allow.end(), s->second.allow.begin(), s->second.allow.end());
      scope.deny.insert(scope.deny.end(), s->second.deny.begin(), s->second.deny.end());
    }
  }
  // "plugin:<service>|<command>": the global scope of the service applies too.
  const std::string_view rest = commandKey.substr(std::string_view("plugin:").size());
  // For "plugin:fs|read_file" the rest is "fs|read_file" and the service "fs". The key was found
  // in the allowed table, where build_access_policy starts every key with "plugin:", so the prefix
  // can be cut off without a check.
  const std::string service(rest.substr(0, rest.find('|')));
  if (const auto g = policy.globalScopes.find(service); g != policy.globalScopes.end()) {
    scope.allow.insert(scope.allow.end(), g->second.allow.begin(), g->second.allow.end());
    scope.deny.insert(scope.deny.end(), g->second.deny.begin(), g->second.deny.end());
  }
  return scope;
}

std::string not_allowed_text(std::string_view commandKey) {
  return "Command " + std::string(commandKey) + " not allowed by ACL";
}

std::string forbidden_path_text(const std::string& path) { return "forbidden path: " + path; }

// Matches the whole text, not a part of it, and "*" may also stand for nothing. Characters are
// compared exactly, including letter case.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative "*" matching with backtracking to the last star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison, so a "*" in the pattern is a wildcard even
    // where the text has a "*" too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and retries. For "a*c" on "abcc" the star first
      // takes "b", the pattern then ends one character early, and on the retry it takes "bc" and
      // matches. Earlier stars need no retry, as their shortest match leaves the most text for the
      // rest.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up; anything left in the pattern other than stars is unmatched.
  return p == pattern.size();
}

// Entries without a string "url" member are skipped, and an empty allow list refuses every URL.
bool url_in_scope(const ResolvedScope& scope, std::string_view url) {
  auto matches = [&](const std::vector<Json>& list) {
    return std::any_of(list.begin(), list.end(), [&](const Json& entry) {
      return entry.is_object() && entry.contains("url") && entry["url"].is_string() &&
             wildcard_match(entry["url"].get<std::string>(), url);
    });
  };
  return matches(scope.allow) && !matches(scope.deny);
}

// The folders are resolved once here, because they are later compared with resolved paths; a
// folder reached through a link would otherwise never match. One that cannot be resolved becomes
// empty, and patterns that use its variable then match nothing.
PathScope::PathScope(FolderVariables folders) : folders_(std::move(folders)) {
  for (fs::path* p : {&folders_.appData, &folders_.appConfig, &folders_.appLocalData, &folders_.appCache,
                      &folders_.appLog}) {
    if (!p->empty()) *p = canonical(*p);
  }
}

// Failure is reported as an empty path, which allows_resolved refuses.
fs::path PathScope::canonical(const fs::path& path) {
  auto real = files::resolve_links(path);
  return real ? std::move(real).value() : fs::path();
}

// Resolves the parent folder but keeps the last name as given, so a link is judged by where it
// lies and not by its target. A path ending in a slash, "." or ".." has no entry name to keep and
// is resolved in full.
fs::path PathScope::canonical_entry(const fs::path& path) {
  const fs::path last = path.filename();
  if (last.empty() || last == "." || last == "..") return canonical(path);
  const fs::path folder = canonical(path.parent_path());
  return folder.empty() ? folder : folder / last;
}

bool PathScope::matches(const std::string& pattern, const std::vector<std::string>& parts) const {
  struct Variable {
    const char* name;
    const fs::path* folder;
  };
  const Variable variables[] = {{"$APPDATA", &folders_.appData},         {"$APPCONFIG", &folders_.appConfig},
                                {"$APPLOCALDATA", &folders_.appLocalData}, {"$APPCACHE", &folders_.appCache},
                                {"$APPLOG", &folders_.appLog}};
  std::string_view rest = pattern;
  std::vector<std::string> pat;
  for (const auto& v : variables) {
    const std::string_view name = v.name;
    // The variable must end at the end of the pattern or at a slash, so a longer name such as
    // "$APPDATAX" is not read as "$APPDATA" plus a remainder.
    if (rest.substr(0, name.size()) == name && (rest.size() == name.size() || rest[name.size()] == '/')) {
      if (v.folder->empty()) return false;
      pat = components(*v.folder);
      rest.remove_prefix(name.size());
      break;
    }
  }
  if (pat.empty() && !rest.empty() && rest.front() != '/') return false;  // an unknown variable
  for (const auto& part : components(fs::path(std::string(rest)))) pat.push_back(part);
  return match_parts(pat, 0, parts, 0);
}

// Judges the target that links lead to. Relative paths are refused, since their meaning would
// depend on the current directory.
bool PathScope::allows(const ResolvedScope& scope, const fs::path& path) const {
  if (!path.is_absolute()) return false;
  return allows_resolved(scope, canonical(path));
}

// The variant for operations on a directory entry itself, where a link must not be followed.
bool PathScope::allows_entry(const ResolvedScope& scope, const fs::path& path) const {
  if (!path.is_absolute()) return false;
  return allows_resolved(scope, canonical_entry(path));
}

// Expects a path already resolved by canonical or canonical_entry. The deny list is consulted
// first, so it also overrides paths the user has picked.
bool PathScope::allows_resolved(const ResolvedScope& scope, const fs::path& real) const {
  if (real.empty()) return false;
  const auto parts = components(real);
  auto listed = [&](const std::vector<Json>& list) {
    return std::any_of(list.begin(), list.end(), [&](const Json& entry) {
      return entry.is_object() && entry.contains("path") && entry["path"].is_string() &&
             matches(entry["path"].get<std::string>(), parts);
    });
  };
  if (listed(scope.deny)) return false;
  if (listed(scope.allow)) return true;
  // The mutex guards the two picked sets, which allow_picked may extend while another thread is
  // checking a path.
  std::lock_guard lock(mutex_);
  for (const auto& file : pickedFiles_) {
    const auto picked = components(file);
    // Equal length plus a matching prefix means the same path, so a picked file opens nothing
    // beneath or beside it.
    if (picked.size() == parts.size() && starts_with_components(parts, picked)) return true;
  }
  for (const auto& folder : pickedFolders_) {
    // A picked folder opens itself and everything below it.
    if (starts_with_components(parts, components(folder))) return true;
  }
  return false;
}

// Adds a path the user has chosen to what this object allows, for whichever scope is checked
// later. Relative paths and paths that cannot be resolved are ignored silently.
void PathScope::allow_picked(const fs::path& path) {
  if (!path.is_absolute()) return;
  const fs::path real = canonical(path);
  if (real.empty()) return;
  std::error_code ec;
  // Anything not confirmed as a folder, including a path that does not exist yet, yields false and
  // is stored as a file, the narrower of the two permissions.
  const bool folder = fs::is_directory(real, ec);
  std::lock_guard lock(mutex_);
  (folder ? pickedFolders_ : pickedFiles_).insert(real);
}

}  // namespace belvarin::shell
