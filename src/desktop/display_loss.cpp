#include "desktop/display_loss.h"

#include <QString>
#include <QtGlobal>
#include <cstring>

namespace belvarin::desktop {
namespace {

// Never destroyed: exit() may run while the report is being handled.
QtMessageHandler previousHandler = nullptr;
std::function<void()>* lostHook = nullptr;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (previousHandler != nullptr) previousHandler(type, context, message);
  if (type == QtWarningMsg && lostHook != nullptr && is_display_loss_report(message.toUtf8().constData())) (*lostHook)();
}

}  // namespace

bool is_display_loss_report(const char* message) {
  // Both of the plugin's reports, the xcb one and the one of its Xlib
  // input/output error handler, begin so.
  static constexpr char kReport[] = "The X11 connection broke";
  return message != nullptr && std::strncmp(message, kReport, sizeof kReport - 1) == 0;
}

void on_display_loss(std::function<void()> onLost) {
  lostHook = new std::function<void()>(std::move(onLost));
  previousHandler = qInstallMessageHandler(&handler);
}

}  // namespace belvarin::desktop
