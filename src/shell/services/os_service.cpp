// Operating-system information.
#include <QLocale>
#include <QSysInfo>

#include "shell/services/service_host.h"

namespace belvarin::shell {
namespace {

std::string arch() {
  const QString cpu = QSysInfo::currentCpuArchitecture();
  if (cpu == "x86_64") return "x86_64";
  if (cpu == "i386") return "x86";
  if (cpu == "arm64") return "aarch64";
  return cpu.toStdString();
}

std::string platform() {
#if defined(Q_OS_WIN)
  return "windows";
#elif defined(Q_OS_MACOS)
  return "macos";
#else
  return "linux";
#endif
}

}  // namespace

void install_os_service(ServiceHost& host) {
  host.add_sync("os", "arch", [](const ServiceCall&) { return CommandResult::success(arch()); });
  host.add_sync("os", "platform", [](const ServiceCall&) { return CommandResult::success(platform()); });
  // The front-end draws the window controls of the reported type. The product
  // is a Windows program and keeps the Windows controls wherever it runs, as
  // the application command get_platform also answers "windows".
  host.add_sync("os", "os_type", [](const ServiceCall&) { return CommandResult::success("windows"); });
  host.add_sync("os", "family", [](const ServiceCall&) {
#ifdef Q_OS_WIN
    return CommandResult::success("windows");
#else
    return CommandResult::success("unix");
#endif
  });
  host.add_sync("os", "exe_extension", [](const ServiceCall&) {
#ifdef Q_OS_WIN
    return CommandResult::success("exe");
#else
    return CommandResult::success("");
#endif
  });
  host.add_sync("os", "version", [](const ServiceCall&) {
    return CommandResult::success(QSysInfo::productVersion().toStdString());
  });
  host.add_sync("os", "locale", [](const ServiceCall&) {
    const QString name = QLocale::system().bcp47Name();
    return name.isEmpty() ? CommandResult::success(nullptr) : CommandResult::success(name.toStdString());
  });
}

}  // namespace belvarin::shell
