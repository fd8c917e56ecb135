/*
 * Registers the application's own commands as small lambdas that turn a command call into requests
 * on the application handle or the safe serial gate. Folder commands pass a resolved path, or the
 * resolver's error, through two shared helpers. The window command swaps the splash for the main
 * window and leaves a delayed task behind. Gate commands work on the startup state carried by the
 * call, so authorizing and revoking act on what the status command reads.
 */
#include "api/app_commands.h"

#include "api/app_handle.h"
#include "core/log.h"
#include "core/paths.h"
#include "safe_startup/korvanstep_safe_startup.h"

namespace belvarin::api {
namespace {

constexpr const char* kTarget = "app_lib::api";
constexpr int kDelayedCloseMs = 500;

CommandResult folderText(const Expected<std::filesystem::path>& folder) {
  if (!folder) return CommandResult::failure(folder.error());
  return CommandResult::success(paths::display(*folder));
}

// A folder that cannot be resolved fails with its own error text, without the prefix; `failure` is
// put only before the system's refusal, as in "Failed to open log directory: " plus that text.
CommandResult openFolder(AppHandle& app, const Expected<std::filesystem::path>& folder, const char* failure) {
  if (!folder) return CommandResult::failure(folder.error());
  if (auto err = app.open_with_system(paths::display(*folder))) return CommandResult::failure(failure + err->text);
  return CommandResult::success();
}

}  // namespace

void register_app_commands(CommandRegistry& r) {
  constexpr Kind S = Kind::Sync;
  constexpr Kind A = Kind::Async;

  r.add({"window_start", {}, A, [](const CommandCall& call) {
           AppHandle& app = call.app();
           // Refusals happen only while the application ends; nothing to report then.
           if (app.has_window("main")) (void)app.show_window("main");
           // The main window is requested first, so that the splash goes away only after its
           // replacement was asked for.
           if (app.has_window("waiting_window")) (void)app.close_window("waiting_window");
           // The splash can be re-created by a late paint on some systems; close it
           // once more after the main window has settled.
           app.run_later(kDelayedCloseMs, [&app]() {
             // The window is looked up again because the first close may already have removed it.
             // Only the handle is captured, not the call, so the handle must still exist when the
             // task runs.
             if (app.has_window("waiting_window")) (void)app.close_window("waiting_window");
           });
           logging::info(kTarget, "start......");
           return CommandResult::success();
         }});
  r.add({"get_platform", {}, S, [](const CommandCall&) { return CommandResult::success("windows"); }});
  r.add({"get_log_dir", {}, S, [](const CommandCall& call) { return folderText(call.app().log_dir()); }});
  r.add({"get_config_dir", {}, S, [](const CommandCall& call) { return folderText(call.app().config_dir()); }});
  r.add({"open_log_dir_native", {}, S, [](const CommandCall& call) {
           return openFolder(call.app(), call.app().log_dir(), "Failed to open log directory: ");
         }});
  r.add({"open_config_dir_native", {}, S, [](const CommandCall& call) {
           return openFolder(call.app(), call.app().config_dir(), "Failed to open config directory: ");
         }});

  r.add({"get_korvanstep_safe_serial_status", {}, S, [](const CommandCall& call) {
           return CommandResult::success(safe_startup::safe_start_status(call.startup()));
         }});
  r.add({"authorize_korvanstep_safe_serial_connect", {}, S, [](const CommandCall& call) {
           // A refused authorization becomes a failed command with the gate's error; only a
           // granted binding is turned into JSON for the caller.
           auto binding = safe_startup::authorize_safe_binding(call.startup());
           if (!binding) return CommandResult::failure(binding.error());
           return CommandResult::success(safe_startup::binding_to_json(*binding));
         }});
  r.add({"revoke_korvanstep_safe_serial_connect", {}, S, [](const CommandCall& call) {
           safe_startup::revoke_safe_binding(call.startup());
           return CommandResult::success();
         }});
}

}  // namespace belvarin::api
