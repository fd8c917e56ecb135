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

}  // namespace corvexa
