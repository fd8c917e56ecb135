#pragma once
// The local WebDriver automation endpoint: a W3C WebDriver subset on loopback
// through which the test harness drives the running application.
//
// Threading: the HTTP side (connections, request heads and bodies) runs on a
// thread of its own, and bodies are parsed and cut down to what each command
// reads on two reader threads; only the commands themselves run on the thread
// that owns the server (the window's), so no request, however large, holds up
// the window. Answers go back to the HTTP thread to be sent.
#include <QObject>
#include <memory>

namespace belvarin::shell {

class DesktopShell;

class WebDriverServer : public QObject {
  Q_OBJECT
 public:
  WebDriverServer(DesktopShell& shell, QObject* parent = nullptr);
  ~WebDriverServer() override;

  // Listens on 127.0.0.1 only. False when the port cannot be bound.
  bool listen(quint16 port);
  // Stops listening and ends every connection once the answers already
  // given have been handed to the system (the application is ending).
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace belvarin::shell
