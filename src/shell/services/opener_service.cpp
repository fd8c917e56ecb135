// Opening URLs and folders with the system's handlers, within the opener's
// URL scope. No path scope is granted, so paths are never opened directly.
#include <QFileInfo>
#include <QUrl>
#include <filesystem>

#include "shell/services/service_host.h"

namespace belvarin::shell {

void install_opener_service(ServiceHost& host) {
  host.add("opener", "open_url", [&host](const ServiceCall& call, Reply reply) {
    const auto url = text_arg(call.args, "url");
    if (!url) return reply(CommandResult::failure("invalid args `url` for command open_url: expected a string"));
    // StrictMode keeps QUrl from repairing malformed text: such a URL parses as invalid and is
    // refused below.
    const QUrl parsed(QString::fromStdString(*url), QUrl::StrictMode);
    if (!parsed.isValid() || !url_in_scope(call.scope, *url)) {
      return reply(CommandResult::failure("Not allowed to open url"));
    }
    // The work runs on the event loop and the reply comes from there, so the lambda holds its own
    // copies of the URL and the reply. An unset openUrl counts as a failed open.
    host.env().onLoop([&host, parsed, reply]() {
      if (!host.env().openUrl || !host.env().openUrl(parsed)) {
        return reply(CommandResult::failure("Failed to open url " + parsed.toString().toStdString()));
      }
      reply(CommandResult::success());
    });
  });
  host.add_sync("opener", "open_path", [](const ServiceCall& call) {
    return CommandResult::failure("Not allowed to open path " + text_arg(call.args, "path").value_or(""));
  });
  host.add("opener", "reveal_item_in_dir", [&host](const ServiceCall& call, Reply reply) {
    // A single "path" and a "paths" list are both accepted and merged, the single one first. List
    // entries that are not strings are skipped; only an empty result is an error.
    std::vector<std::string> paths;
    if (auto p = text_arg(call.args, "path")) paths.push_back(*p);
    if (auto it = call.args.find("paths"); it != call.args.end() && it->is_array()) {
      for (const auto& p : *it) {
        if (p.is_string()) paths.push_back(p.get<std::string>());
      }
    }
    if (paths.empty()) return reply(CommandResult::failure("invalid args `paths` for command reveal_item_in_dir"));
    // All paths are checked before any folder opens, so one missing path means that nothing is
    // shown.
    for (const auto& p : paths) {
      if (!QFileInfo::exists(QString::fromStdString(p))) {
        return reply(CommandResult::failure("path does not exist: " + p));
      }
    }
    // Showing the containing folder is what every desktop can do.
    host.env().onLoop([&host, paths, reply]() {
      for (const auto& p : paths) {
        // For "/a/b.txt" this is "/a". The first folder that fails to open ends the loop with its
        // error, while those before it stay open.
        const QString folder = QFileInfo(QString::fromStdString(p)).absolutePath();
        if (!host.env().openUrl || !host.env().openUrl(QUrl::fromLocalFile(folder))) {
          return reply(CommandResult::failure("Failed to reveal " + p));
        }
      }
      reply(CommandResult::success());
    });
  });
}

}  // namespace belvarin::shell
