#include "serial/port_reservation.h"

#include <QFileInfo>
#include <QString>
#include <QSysInfo>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#ifndef Q_OS_WIN
#include <signal.h>
#include <unistd.h>
#endif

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

#ifndef Q_OS_WIN
namespace {

// Where serial programs (and the serial-port library) put their UUCP lock files.
const char* const kLockDirectories[] = {"/var/lock", "/run/lock",        "/etc/locks", "/var/spool/locks",
                                        "/var/spool/uucp", "/tmp",         "/var/tmp",   "/var/lock/lockdev"};

// "LCK..ttyUSB0", "LCK..pts_3": the device path without "/dev/", slashes turned into underscores.
QString lock_file_name(const QString& device_path) {
  QString name = device_path;
  if (name.startsWith(QStringLiteral("/dev/"))) name.remove(0, 5);
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  return QStringLiteral("LCK..") + name;
}

// The process a lock file names: ASCII (HDB, "      1234\n", or the library's "1234\napp\nhost") or a
// binary 4-byte PID. 0 when the file names none.
long lock_file_pid(const QByteArray& content) {
  bool ok = false;
  const QByteArray first = content.split('\n').value(0).trimmed();
  const long pid = first.toLong(&ok);
  if (ok && pid > 0) return pid;
  if (content.size() == 4) {
    std::int32_t raw = 0;
    std::memcpy(&raw, content.constData(), 4);
    if (raw > 0) return raw;
  }
  return 0;
}

bool process_alive(long pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // A zombie holds nothing any more.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return !(close >= 0 && text.size() > close + 2 && text[close + 2] == 'Z');
}

std::string process_name(long pid) {
  QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
  if (!comm.open(QIODevice::ReadOnly)) return {};
  return comm.readAll().trimmed().toStdString();
}

long parent_pid(const QString& proc_dir) {
  QFile stat(proc_dir + QStringLiteral("/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  // "pid (comm) state ppid ...": the command name may hold spaces and brackets.
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return 0;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  return fields.size() > 1 ? fields[1].toLong() : 0;
}

// The pseudo-terminal number of a "/dev/pts/N" path, or -1.
int pts_index(const QString& device_path) {
  static const QString prefix = QStringLiteral("/dev/pts/");
  if (!device_path.startsWith(prefix)) return -1;
  bool ok = false;
  const int n = device_path.mid(prefix.size()).toInt(&ok);
  return ok ? n : -1;
}

// Whether the process holds the master side of pseudo-terminal `index`.
bool provides_pts(const QString& proc_dir, int index) {
  const QDir fds(proc_dir + QStringLiteral("/fd"));
  const QString wanted = QStringLiteral("tty-index:\t%1").arg(index);
  for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
    if (QFile::symLinkTarget(fds.filePath(fd)) != QStringLiteral("/dev/ptmx")) continue;
    QFile info(proc_dir + QStringLiteral("/fdinfo/") + fd);
    if (!info.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : info.readAll().split('\n'))
      if (QString::fromLatin1(line.trimmed()) == wanted) return true;
  }
  return false;
}

// The process a number belongs to ("Tgid" of /proc/<n>/status): a thread's number is no process's.
// 0 when it cannot be read.
long thread_group(long pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("Tgid:")) return line.mid(5).trimmed().toLong();
  }
  return 0;
}

// Whether the live process a lock names is still the one that wrote it. Process numbers come
// round again: after a crash the number of an old lock may belong to a thread or to another
// program by now. A lock written by the serial library records its program and host
// ("1234\nprogram\nhost"); the library takes such a lock as stale when the number now runs
// another program, and so does this check. A lock with only a number cannot tell.
bool lock_still_owned(const QByteArray& content, long pid) {
  const long group = thread_group(pid);
  if (group > 0 && group != pid) return false;
  const QList<QByteArray> lines = content.split('\n');
  if (lines.size() < 3) return true;
  const QString program = QString::fromUtf8(lines[1].trimmed());
  const QString host = QString::fromUtf8(lines[2].trimmed());
  if (program.isEmpty() || host != QSysInfo::machineHostName()) return true;
  const QString exe = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
  // Another user's process hides its program: then it may well be the writer.
  return exe.isEmpty() || exe == program;
}

std::optional<ForeignPortHolder> holder_by_lock_file(const QString& device_path) {
  const QString name = lock_file_name(device_path);
  const long self = static_cast<long>(::getpid());
  for (const char* dir : kLockDirectories) {
    const QString path = QString::fromLatin1(dir) + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) continue;
    const QByteArray content = file.read(512);
    const long pid = lock_file_pid(content);
    if (pid == self) continue;
    // A lock whose process is gone is stale (a crash, ours included); the library replaces it on open.
    if (pid > 0 && (!process_alive(pid) || !lock_still_owned(content, pid))) continue;
    return ForeignPortHolder{pid, pid > 0 ? process_name(pid) : std::string(), path.toStdString()};
  }
  return std::nullopt;
}

std::optional<ForeignPortHolder> holder_by_open_file(const QString& device_path) {
  const long self = static_cast<long>(::getpid());
  const int pts = pts_index(device_path);
  const QDir proc(QStringLiteral("/proc"));
  for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const long pid = entry.toLong(&ok);
    if (!ok || pid == self) continue;
    const QString proc_dir = proc.filePath(entry);
    const QDir fds(proc_dir + QStringLiteral("/fd"));
    bool has_it = false;
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
      if (QFile::symLinkTarget(fds.filePath(fd)) == device_path) {
        has_it = true;
        break;
      }
    }
    if (!has_it) continue;
    // A process this one started (it may have inherited the descriptor) is no other program.
    if (parent_pid(proc_dir) == self) continue;
    if (pts >= 0 && provides_pts(proc_dir, pts)) continue;
    return ForeignPortHolder{pid, process_name(pid), "open"};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ForeignPortHolder> foreign_port_holder(std::string_view port_name) {
  const QString device_path = QString::fromStdString(port_reservation_key(port_name));
  if (auto by_lock = holder_by_lock_file(device_path)) return by_lock;
  return holder_by_open_file(device_path);
}

void release_own_port_lock_files() {
  const long self = static_cast<long>(::getpid());
  for (const char* dir : kLockDirectories) {
    const QDir d(QString::fromLatin1(dir));
    for (const QString& name : d.entryList({QStringLiteral("LCK..*")}, QDir::Files)) {
      QFile file(d.filePath(name));
      if (!file.open(QIODevice::ReadOnly)) continue;
      const long pid = lock_file_pid(file.read(512));
      file.close();
      if (pid == self) QFile::remove(d.filePath(name));
    }
  }
}

#else
std::optional<ForeignPortHolder> foreign_port_holder(std::string_view) { return std::nullopt; }
void release_own_port_lock_files() {}
#endif

std::string describe_foreign_holder(const ForeignPortHolder& holder) {
  std::string text = "held by another program";
  std::string who = holder.program;
  if (holder.pid > 0) who += (who.empty() ? "" : ", ") + std::string("pid ") + std::to_string(holder.pid);
  if (holder.evidence != "open") who += (who.empty() ? "" : ", ") + std::string("lock ") + holder.evidence;
  if (!who.empty()) text += " (" + who + ")";
  return text;
}

}  // namespace corvexa
