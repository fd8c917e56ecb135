#pragma once
// One owner per serial port in the whole process: the link, a detection probe
// and the gateway console query all reserve the port before they open it, so
// no two of them ever read bytes meant for the other. On POSIX systems the key
// is the port's canonical device path, so a symlink and its target collide.
#include <optional>
#include <string>
#include <string_view>

namespace corvexa {

class PortReservation {
 public:
  // Nothing when another owner of this process holds the port.
  static std::optional<PortReservation> try_acquire(std::string_view port_name);

  PortReservation(PortReservation&& other) noexcept;
  PortReservation& operator=(PortReservation&& other) noexcept;
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;
  ~PortReservation();

  const std::string& key() const { return key_; }
  void release();

 private:
  explicit PortReservation(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// The reservation key of a port name (normalised name, device path resolved).
std::string port_reservation_key(std::string_view port_name);
bool is_port_reserved(std::string_view port_name);

// Another program on this machine that holds the port: a UUCP lock file
// naming a live process (whatever the file's age), or a process that has the
// device open. The program that provides a pseudo-terminal (it holds the
// master side) is not a holder of its slave. Such a port is never opened nor
// probed: bytes written there would land in that program's conversation.
struct ForeignPortHolder {
  long pid = 0;          // 0: unknown (a lock file that names no process)
  std::string program;   // the process's command name, when known
  std::string evidence;  // the lock file's path, or "open"
};
std::optional<ForeignPortHolder> foreign_port_holder(std::string_view port_name);
// "held by another program (minicom, pid 1234)"; the front-end keys on the words up to the bracket.
std::string describe_foreign_holder(const ForeignPortHolder& holder);
// Removes the lock files that name this process; runs at exit so that a
// link still open when the app quits leaves none behind.
void release_own_port_lock_files();

}  // namespace corvexa
