#pragma once
// The local WebDriver automation endpoint: a W3C WebDriver subset on loopback
// through which the test harness drives the running application.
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
