// System dialogs. A path the user picks becomes an allowed path of the file
// system service for the rest of the run: that is how the front-end reaches
// files outside the application folders.
#include <QPointer>

#include "shell/services/dialogs.h"
#include "shell/services/service_host.h"
#include "shell/shell_window.h"

namespace belvarin::shell {
namespace {

QWidget* parent_for(ServiceHost& host, const Caller& caller) {
  return host.env().window ? host.env().window(caller.window) : nullptr;
}

// Dialogs start after the IPC delivery that asked for them has returned.
void later(ServiceHost& host, std::function<void()> fn) { host.env().onLoop(std::move(fn)); }

}  // namespace

void install_dialog_service(ServiceHost& host) {
  host.add("dialog", "open", [&host](const ServiceCall& call, Reply reply) {
    const FileDialogOptions options = file_dialog_options(call.args.value("options", Json::object()));
    later(host, [&host, options, caller = call.caller, reply]() {
      if (!host.env().dialogs) return reply(CommandResult::failure("dialogs are not available"));
      host.env().dialogs->open(options, parent_for(host, caller), [&host, multiple = options.multiple, reply](QStringList picked) {
        if (picked.isEmpty()) return reply(CommandResult::success(nullptr));
        Json paths = Json::array();
        for (const QString& p : picked) {
          host.paths().allow_picked(std::filesystem::path(p.toStdU16String()));
          paths.push_back(p.toStdString());
        }
        reply(CommandResult::success(multiple ? paths : paths.front()));
      });
    });
  });
  host.add("dialog", "save", [&host](const ServiceCall& call, Reply reply) {
    const FileDialogOptions options = file_dialog_options(call.args.value("options", Json::object()));
    later(host, [&host, options, caller = call.caller, reply]() {
      if (!host.env().dialogs) return reply(CommandResult::failure("dialogs are not available"));
      host.env().dialogs->save(options, parent_for(host, caller), [&host, options, reply](std::optional<QString> chosen) {
        if (!chosen) return reply(CommandResult::success(nullptr));
        // The page writes exactly the name answered here, and only that name is allowed.
        const QString picked = with_default_suffix(*chosen, options);
        host.paths().allow_picked(std::filesystem::path(picked.toStdU16String()));
        reply(CommandResult::success(picked.toStdString()));
      });
    });
  });
  host.add("dialog", "message", [&host](const ServiceCall& call, Reply reply) {
    const MessageDialog dialog = message_dialog(call.args);
    later(host, [&host, dialog, caller = call.caller, reply]() {
      if (!host.env().dialogs) return reply(CommandResult::failure("dialogs are not available"));
      host.env().dialogs->message(dialog, parent_for(host, caller), [reply](QString chosen) {
        reply(CommandResult::success(chosen.toStdString()));
      });
    });
  });
}

}  // namespace belvarin::shell
