// Clipboard text.
#include <QClipboard>
#include <QGuiApplication>

#include "shell/services/service_host.h"

namespace belvarin::shell {

void install_clipboard_service(ServiceHost& host) {
  host.add_sync("clipboard-manager", "write_text", [](const ServiceCall& call) {
    auto text = text_arg(call.args, "text");
    // The older call shape nests the text as {data: {plainText: {text}}}.
    if (!text && call.args.contains("data")) {
      // The contains() test has to come first: operator[] on a const Json must not be given a
      // missing key.
      const Json& data = call.args["data"];
      if (data.is_object() && data.contains("plainText")) text = text_arg(data["plainText"], "text");
    }
    // Neither shape held a text, so the call is refused before the clipboard is touched and its
    // content stays.
    if (!text) return CommandResult::failure("invalid args `text` for command write_text: expected a string");
    QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
    return CommandResult::success();
  });
}

}  // namespace belvarin::shell
