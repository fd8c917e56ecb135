#include "tools/gateway_session.h"

#include <QRandomGenerator>
#include <QSerialPort>
#include <QString>

#include "core/log.h"
#include "manager/transport_manager.h"
#include "probe/auto_detect.h"
#include "serial/ports.h"

namespace belvarin::tools {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "app_lib::tools::gateway_address";
// How long one wait on the port or the lock runs before the stop signal is
// looked at again; bounds how late a cancel or the deadline takes effect.
constexpr auto kStopCheck = 25ms;

std::string_view last_line(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const auto lf = text.rfind('\n');
  return lf == std::string_view::npos ? text : text.substr(lf + 1);
}

// The auto-detect lock, awaited while the stop signal allows and held until
// the session ends. The lock itself has no timed wait, so the session asks
// again every few milliseconds.
class AutoDetectHold {
 public:
  ~AutoDetectHold() {
    if (held_) corvexa::auto_detect_lock().unlock();
  }
  std::optional<std::string> acquire(GatewayQueryStop& stop) {
    while (!corvexa::auto_detect_lock().try_lock()) {
      if (!stop.sleep_for(10ms)) return stop.reason();
    }
    held_ = true;
    return std::nullopt;
  }

 private:
  bool held_ = false;
};

// The open port and the reply buffer; every read and write of the session.
class ConsoleLink {
 public:
  ConsoleLink(QSerialPort& port, GatewayQueryStop& stop) : port_(port), stop_(&stop) {}

  std::string& reply() { return reply_; }
  // Whether the console ever sent a byte in this session.
  bool heard() const { return heard_; }
  // The signal that bounds every later wait (the logout has its own).
  void bind(GatewayQueryStop& stop) { stop_ = &stop; }

  // gateway_console_read: one read of at most 2048 bytes into the reply
  // buffer within `timeout`. True when bytes came, false when the wait ran out.
  Expected<bool> read_once(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (auto r = stop_->reason()) return Error{*r};
      if (port_.bytesAvailable() > 0) {
        const QByteArray chunk = port_.read(qint64(kConsoleReadBytes));
        if (chunk.isEmpty()) return Error{gateway_error("disconnected")};
        heard_ = true;
        if (reply_.size() + std::size_t(chunk.size()) > kConsoleReplyLimit) {
          return Error{gateway_error("invalidResponse")};
        }
        reply_.append(chunk.constData(), std::size_t(chunk.size()));
        return true;
      }
      if (!port_healthy()) return Error{gateway_error("disconnected")};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return false;
      port_.waitForReadyRead(int(std::min(left, std::chrono::milliseconds(kStopCheck)).count()));
    }
  }

  // gateway_console_write: every byte handed to the port before it returns.
  std::optional<std::string> write_all(QByteArrayView bytes) {
    if (auto r = stop_->reason()) return r;
    if (port_.write(bytes.data(), bytes.size()) != bytes.size()) return gateway_error("disconnected");
    while (port_.bytesToWrite() > 0) {
      if (auto r = stop_->reason()) return r;
      if (!port_.waitForBytesWritten(int(kStopCheck.count())) && !port_healthy()) {
        return gateway_error("disconnected");
      }
    }
    return std::nullopt;
  }

  // A pause that keeps collecting: the reply grows while the script is typed.
  // True when the marked block turned up (the rest of the script is dropped).
  Expected<bool> collect_for(std::chrono::milliseconds pause, std::string_view nonce) {
    const auto deadline = Clock::now() + pause;
    for (;;) {
      if (extract_marked_block(reply_, nonce)) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return false;
      auto got = read_once(left);
      if (!got) return Error{got.error()};
      if (!*got) return false;
    }
  }

 private:
  // A timed-out wait leaves the port's error at TimeoutError; anything but
  // that is the line gone (a pseudo-terminal whose other side closed reports
  // a resource error).
  bool port_healthy() {
    const auto e = port_.error();
    if (e == QSerialPort::TimeoutError) port_.clearError();
    return e == QSerialPort::NoError || e == QSerialPort::TimeoutError;
  }

  QSerialPort& port_;
  GatewayQueryStop* stop_;
  std::string reply_;
  bool heard_ = false;
};

// The login phase. A shell prompt before any credential was typed is a shell
// someone left open: it is left with `exit` once, and the credentials are
// typed at the prompts that follow. A shell that comes back without any
// prompt for credentials belongs to a console without login. On success:
// whether the console asked for the credentials and accepted them.
Expected<bool> login(ConsoleLink& link, const GatewayConsoleCredentials& c, const GatewaySessionTimings& t) {
  if (auto e = link.write_all("\r")) return Error{*e};
  link.reply().clear();
  int wakeUps = 0;
  bool usernameSent = false;
  bool passwordSent = false;
  bool exitSent = false;
  for (;;) {
    const auto prompt = classify_console_prompt(link.reply());
    if (!prompt) return Error{prompt.error()};
    if (*prompt == ConsolePrompt::Shell) {
      if (usernameSent || passwordSent) return true;
      if (exitSent) return false;
      if (auto e = link.write_all("exit\r")) return Error{*e};
      exitSent = true;
      wakeUps = 0;
      link.reply().clear();
    } else if (*prompt == ConsolePrompt::Login) {
      if (usernameSent || passwordSent) return Error{gateway_error("loginFailed")};
      if (auto e = link.write_all(QByteArray::fromStdString(c.username + "\r"))) return Error{*e};
      usernameSent = true;
      link.reply().clear();
    } else if (*prompt == ConsolePrompt::Password) {
      if (passwordSent) return Error{gateway_error("loginFailed")};
      if (auto e = link.write_all(QByteArray::fromStdString(c.password + "\r"))) return Error{*e};
      passwordSent = true;
      link.reply().clear();
    }
    const bool typed = usernameSent || passwordSent;
    const auto got = link.read_once(typed ? t.loginWaitAfterCredential : t.loginWaitBeforeCredential);
    if (!got) return Error{got.error()};
    if (*got) continue;
    if (typed || wakeUps >= kConsoleWakeUps) return Error{gateway_error("loginTimeout")};
    if (auto e = link.write_all("\r")) return Error{*e};
    ++wakeUps;
  }
}

// Leaves the console logged out, whatever state the session left it in: a
// login prompt on the last line is the end (a password prompt too, once a
// shell has gone). A shell gets `exit` (a nested one too, a few times at
// most); a password prompt an empty line, which fails the login it belongs
// to. A console that shows no prompt for a while has something running (the
// script, a half-typed here-document, a slow login) and gets an interrupt,
// then carriage returns. Once a shell has exited, a console that shows no
// prompt is logged out too: one without login shows none until someone
// activates it. True when the console was seen logged out.
bool logout(ConsoleLink& link, const GatewaySessionTimings& t) {
  constexpr int kExits = 3;
  std::string& reply = link.reply();
  // Only the last line counts; the rest would only bring the buffer limit nearer.
  const auto keepTail = [&] {
    if (reply.size() > kConsoleReadBytes) reply.erase(0, reply.size() - kConsoleReadBytes);
  };
  int exits = 0;
  int emptyPasswords = 0;
  int wakeUps = 0;
  bool interrupted = false;
  auto nextStep = Clock::now() + t.logoutSettle;
  for (;;) {
    keepTail();
    const auto prompt = console_prompt_of_last_line(clean_console_text(reply));
    if (prompt == ConsolePrompt::Login) return true;
    if (prompt == ConsolePrompt::Shell) {
      if (exits >= kExits || link.write_all("exit\r")) return false;
      ++exits;
      reply.clear();
      nextStep = Clock::now() + t.logoutWait;
    } else if (prompt == ConsolePrompt::Password) {
      if (exits > 0) return true;
      if (emptyPasswords >= 1 || link.write_all("\r")) return false;
      ++emptyPasswords;
      reply.clear();
      nextStep = Clock::now() + t.logoutWait;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextStep - Clock::now());
    if (left > 0ms) {
      const auto got = link.read_once(left);
      if (!got) return false;
      if (*got) continue;
    }
    // No prompt came in time.
    if (exits > 0) return true;
    if (!interrupted) {
      // ETX: the terminal's interrupt character.
      if (link.write_all("\x03")) return false;
      interrupted = true;
    } else if (wakeUps < kConsoleWakeUps) {
      if (link.write_all("\r")) return false;
      ++wakeUps;
    } else {
      return false;
    }
    nextStep = Clock::now() + t.logoutWait;
  }
}

// send_console_script with the collection of the reply folded into its
// pauses: the block may be complete before the last line has gone out.
Expected<std::string> query(ConsoleLink& link, const GatewaySessionTimings& t) {
  const std::string nonce = make_gateway_nonce();
  const std::string script = gateway_inventory_script(nonce);
  link.reply().clear();

  bool found = false;
  std::size_t start = 0;
  while (!found && start < script.size()) {
    const std::size_t lf = script.find('\n', start);
    const std::string_view line = std::string_view(script).substr(start, lf - start);
    start = lf + 1;
    for (std::size_t at = 0; !found && at < line.size(); at += kScriptPieceBytes) {
      const auto piece = line.substr(at, kScriptPieceBytes);
      if (auto e = link.write_all(QByteArrayView(piece.data(), qsizetype(piece.size())))) return Error{*e};
      auto done = link.collect_for(t.piecePause, nonce);
      if (!done) return Error{done.error()};
      found = *done;
    }
    if (found) break;
    if (auto e = link.write_all("\r")) return Error{*e};
    auto done = link.collect_for(t.linePause, nonce);
    if (!done) return Error{done.error()};
    found = *done;
  }
  for (;;) {
    if (auto block = extract_marked_block(link.reply(), nonce)) return std::move(*block);
    const auto got = link.read_once(t.collectWait);
    if (!got) return Error{got.error()};
    if (!*got) return Error{gateway_error("queryTimeout")};
  }
}

}  // namespace

std::optional<ConsolePrompt> console_prompt_of_last_line(std::string_view cleaned) {
  const QString line = QString::fromStdString(std::string(last_line(cleaned))).trimmed();
  const QString lowerLine = line.toLower();
  if (lowerLine.endsWith(QLatin1String("login:")) || lowerLine.endsWith(QLatin1String("username:"))) {
    return ConsolePrompt::Login;
  }
  if (lowerLine.endsWith(QLatin1String("password:"))) return ConsolePrompt::Password;
  if (line.endsWith(QLatin1Char('#')) || line.endsWith(QLatin1Char('$'))) return ConsolePrompt::Shell;
  return std::nullopt;
}

Expected<std::optional<ConsolePrompt>> classify_console_prompt(std::string_view reply) {
  const std::string cleaned = clean_console_text(reply);
  const QString lower = QString::fromStdString(cleaned).toLower();
  for (const char* phrase : {"login incorrect", "authentication failure", "login failed", "access denied"}) {
    if (lower.contains(QLatin1String(phrase))) return Error{gateway_error("loginFailed")};
  }
  return console_prompt_of_last_line(cleaned);
}

void GatewayQueryStop::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

std::optional<std::string> GatewayQueryStop::reason() {
  std::lock_guard lock(mutex_);
  if (reason_) return reason_;
  const bool late = Clock::now() >= deadline_;
  if (cancelled_ && late) {
    // Neither side of the race is favoured when both are ready together.
    reason_ = gateway_error(QRandomGenerator::global()->bounded(2) ? "cancelled" : "timeout");
  } else if (cancelled_) {
    reason_ = gateway_error("cancelled");
  } else if (late) {
    reason_ = gateway_error("timeout");
  }
  return reason_;
}

bool GatewayQueryStop::sleep_for(std::chrono::milliseconds duration) {
  {
    std::unique_lock lock(mutex_);
    const auto until = std::min(Clock::now() + duration, deadline_);
    cv_.wait_until(lock, until, [&] { return cancelled_; });
  }
  return !reason();
}

Expected<GatewaySystemReport> gateway_address_session(const GatewayConsoleCredentials& credentials,
                                                      GatewayQueryStop& stop, const GatewaySessionTimings& timings) {
  corvexa::cancel_serial_auto_detect_session();
  AutoDetectHold hold;  // declared before the port: released after it closes
  if (auto r = hold.acquire(stop)) return Error{*r};
  {
    corvexa::TransportManager::Reader manager = corvexa::TransportManager::global().read();
    const auto serial = manager->get(corvexa::DataSource::Serial);
    if (serial && serial->is_connected()) return Error{gateway_error("portBusy")};
  }
  if (auto r = stop.reason()) return Error{*r};

  corvexa::SerialConfig line;
  line.port = credentials.port;
  line.baud = kConsoleBaud;
  line.data_bits = 8;
  line.stop_bits = 1;
  line.parity_bits = corvexa::kParityNone;
  auto opened = corvexa::open_serial_port(line);
  if (!opened) {
    logging::warn(kLogTarget, "Gateway serial open failed: " + opened.error());
    return Error{gateway_open_port_error(opened.error())};
  }
  if (!stop.sleep_for(timings.openSettle)) return Error{*stop.reason()};

  ConsoleLink link(*opened->port, stop);
  Expected<GatewaySystemReport> result = Error{std::string()};
  if (auto checked = login(link, credentials, timings); !checked) {
    result = Error{checked.error()};
  } else if (auto block = query(link, timings); !block) {
    result = Error{block.error()};
  } else {
    result = parse_gateway_report(*block);
    if (result) result.value().credentials_verified = *checked;
  }
  // A console that never said a word has nobody logged in to leave, and a
  // line that is gone takes nothing more.
  if (link.heard() && (result || result.error() != gateway_error("disconnected"))) {
    GatewayQueryStop logoutStop(GatewayQueryStop::Clock::now() + timings.logoutBudget);
    link.bind(logoutStop);
    if (!logout(link, timings)) logging::warn(kLogTarget, "Gateway console logout not confirmed");
  }
  return result;
}

}  // namespace belvarin::tools
