#include "serial/port_reservation.h"

#include <QFileInfo>
#include <QString>

#include <mutex>
#include <set>

#include "serial/ports.h"

namespace corvexa {

namespace {
std::mutex g_mutex;
std::set<std::string>& reserved() {
  static std::set<std::string> s;
  return s;
}
}  // namespace

std::string port_reservation_key(std::string_view port_name) {
  std::string name = normalize_port_name(port_name);
#ifndef Q_OS_WIN
  QString path = QString::fromStdString(name);
  if (!path.contains(QLatin1Char('/'))) path.prepend(QStringLiteral("/dev/"));
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (!canonical.isEmpty()) return canonical.toStdString();
  return path.toStdString();
#else
  return name;
#endif
}

std::optional<PortReservation> PortReservation::try_acquire(std::string_view port_name) {
  std::string key = port_reservation_key(port_name);
  std::lock_guard lk(g_mutex);
  if (!reserved().insert(key).second) return std::nullopt;
  return PortReservation(std::move(key));
}

bool is_port_reserved(std::string_view port_name) {
  const std::string key = port_reservation_key(port_name);
  std::lock_guard lk(g_mutex);
  return reserved().count(key) != 0;
}

PortReservation::PortReservation(PortReservation&& other) noexcept : key_(std::move(other.key_)) { other.key_.clear(); }

PortReservation& PortReservation::operator=(PortReservation&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::move(other.key_);
    other.key_.clear();
  }
  return *this;
}

PortReservation::~PortReservation() { release(); }

void PortReservation::release() {
  if (key_.empty()) return;
  std::lock_guard lk(g_mutex);
  reserved().erase(key_);
  key_.clear();
}

}  // namespace corvexa
