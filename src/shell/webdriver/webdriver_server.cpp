#include "shell/webdriver/webdriver_server.h"

#include "shell/desktop_shell.h"

namespace belvarin::shell {

struct WebDriverServer::Impl {
  DesktopShell& shell;
};

WebDriverServer::WebDriverServer(DesktopShell& shell, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>(Impl{shell})) {}

WebDriverServer::~WebDriverServer() = default;

bool WebDriverServer::listen(quint16) { return false; }

}  // namespace belvarin::shell
