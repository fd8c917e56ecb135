#pragma once
// A socat pseudo-terminal pair for serial tests: the link under test opens
// `device()`, the test plays the device on `peer_fd()`.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <QByteArray>

extern char** environ;

namespace corvexa::test {

// Polls `condition` until it holds or `limit` passes (generous limits; never asserted as times).
inline bool wait_for(const std::function<bool()>& condition,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

class PtyPair {
 public:
  PtyPair() {
    char tmpl[] = "/tmp/corvexa-pty-XXXXXX";
    dir_ = mkdtemp(tmpl);
    device_ = dir_ + "/dev";
    peer_ = dir_ + "/peer";
    const std::string a = "pty,raw,echo=0,link=" + device_;
    const std::string b = "pty,raw,echo=0,link=" + peer_;
    const char* argv[] = {"socat", a.c_str(), b.c_str(), nullptr};
    if (posix_spawnp(&pid_, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    wait_for([&] { return std::filesystem::exists(device_) && std::filesystem::exists(peer_); });
    peer_fd_ = ::open(peer_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  ~PtyPair() {
    if (peer_fd_ >= 0) ::close(peer_fd_);
    kill_socat();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return pid_ > 0 && peer_fd_ >= 0; }
  const std::string& device() const { return device_; }
  int peer_fd() const { return peer_fd_; }

  void kill_socat() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Freezes and resumes the wire (nothing moves while socat is stopped).
  void stop_socat() const {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void continue_socat() const {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

  // Writes everything to the device's side of the wire.
  void write(const QByteArray& bytes) const {
    qsizetype off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::write(peer_fd_, bytes.constData() + off, static_cast<size_t>(bytes.size() - off));
      if (n > 0) {
        off += n;
      } else {
        pollfd p{peer_fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }

  // Reads until `count` bytes arrived or `limit` passed.
  QByteArray read(qsizetype count, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const {
    QByteArray out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{peer_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(peer_fd_, buf, sizeof buf);
      if (n > 0) out.append(buf, n);
    }
    return out;
  }

 private:
  std::string dir_;
  std::string device_;
  std::string peer_;
  pid_t pid_ = -1;
  int peer_fd_ = -1;
};

}  // namespace corvexa::test
