/*
 * Implements the commands that connect, use, watch and close the serial and Bluetooth links. Their
 * handlers share one TransportServices object, which joins the manager, the read loops, the held
 * sends, the port watch and the auto-detection. A connect passes the serial gate, drops the old
 * mark, opens the link and attaches the read loop on a pool task. A send is decoded, held until
 * the line has been quiet long enough, judged by the gate, written and then echoed. On shutdown
 * the port watch and the detection are stopped before the links are disconnected.
 */
#include "api/transport_commands.h"

#include <algorithm>
#include <cstdio>

#include "api/app_handle.h"
#include "api/pool_tasks.h"
#include "core/log.h"
#include "probe/auto_detect.h"
#include "safe_startup/korvanstep_safe_startup.h"
#include "serial/ports.h"
#include "link/config_json.h"
#include "manager/transport_manager.h"

namespace belvarin::api {

namespace {

using corvexa::DataSource;
namespace gate = safe_startup;

constexpr const char* kTarget = "app_lib::api";
constexpr const char* kNeedsSerialConfig = "Korvanstep safe serial connection requires an explicit serial configuration";
constexpr const char* kBlockedUntilAuthorized =
    "serial I/O is blocked until terminal.home.open-config authorizes the exact Korvanstep binding";
constexpr const char* kBindingDiffers = "serial I/O binding differs from the authorized Korvanstep safe serial binding";
constexpr const char* kWriteBlocked = "serial write is blocked outside the authorized terminal.home.open-config flow";
constexpr const char* kHeldFrameDropped = "held frame dropped";
constexpr std::size_t kDroppedIdsKept = 32;
constexpr std::size_t kMaxMarkBytes = 64;

// No argument gives nullopt, and each caller decides what that means: a send takes the active
// source, a receive mark takes serial, and a disconnect passes it on.
std::optional<DataSource> sourceArg(const CommandCall& call, const char* key) {
  if (!call.has(key)) return std::nullopt;
  return static_cast<DataSource>(call.unsigned_int(key));
}

// How the original decoder printed a byte: as a character literal.
std::string charLiteral(unsigned char byte) {
  switch (byte) {
    case '\t': return "'\\t'";
    case '\r': return "'\\r'";
    case '\n': return "'\\n'";
    case '\0': return "'\\0'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  if (byte < 0x20 || (byte >= 0x7f && byte <= 0x9f) || byte == 0xad) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "'\\u{%x}'", byte);
    return buf;
  }
  std::string out = "'";
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {  // the byte taken as the character U+0080..U+00FF, in UTF-8
    // 0xE9 becomes the two bytes 0xC3 0xA9. Since each byte is taken by itself, a bad character
    // that takes several bytes in the input is shown by its first byte alone.
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
  }
  return out + "'";
}

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

CommandResult transportConnect(TransportServices& s, const CommandCall& call) {
  auto config = corvexa::read_transport_config(call.arg("config"));
  if (!config) return CommandResult::failure(config.error());
  auto& startup = call.startup();
  const DataSource source = config->source;

  // Outside production a serial link must match the authorized binding in port, baud, data bits,
  // stop bits and parity. Each refusal also revokes the binding, so a failed attempt cannot be
  // followed by a corrected one without a new authorization.
  if (source == DataSource::Serial && !startup.is_production()) {
    if (!config->serial) {
      gate::revoke_safe_binding(startup);
      return CommandResult::failure(kNeedsSerialConfig);
    }
    const auto& sc = *config->serial;
    if (gate::safe_binding_matches(startup, sc.port, sc.baud, sc.data_bits, sc.stop_bits, sc.parity_bits)) {
      // The binding is marked connected before the port is opened; the revoke after a failed
      // connect below takes that back.
      if (!gate::mark_safe_binding_connected(startup)) {
        gate::revoke_safe_binding(startup);
        return CommandResult::failure(kBlockedUntilAuthorized);
      }
    } else {
      gate::revoke_safe_binding(startup);
      return CommandResult::failure(kBindingDiffers);
    }
  }

  logging::info(kTarget, "transport_connect: begin source=" + std::string(corvexa::data_source_name(source)));
  // Done before the connect, so that it cannot erase the mark a read loop sets for the new link.
  s.loops.forget_read_loop(source);
  if (auto err = s.manager.connect(*config)) {
    if (source == DataSource::Serial) gate::revoke_safe_binding(startup);
    const std::string text = corvexa::fmt_transport_error(*err);
    logging::error(kTarget, "transport_connect: connect failed: " + text);
    return CommandResult::failure(text);
  }
  logging::info(kTarget, "transport_connect: connect ok, starting read loop");
  // Attaching the callbacks runs on its own task: the answer may reach the
  // caller before the loop is attached.
  AppHandle* app = &call.app();
  // The task takes plain pointers and keeps neither object alive, so both must outlast it; the
  // shutdown has to wait for the background tasks before they go.
  auto services = &s;
  start_background_task([services, source, app]() { services->loops.run_read_loop(source, *app); });
  logging::info(kTarget, "transport_connect: done");
  return CommandResult::success();
}

CommandResult transportSend(TransportServices& s, const CommandCall& call) {
  QByteArray bytes;
  const std::string data = call.text("data");
  if (call.boolean("sendHex")) {
    auto decoded = decode_send_hex(data);
    if (!decoded) return CommandResult::failure(decoded.error());
    bytes = *decoded;
  } else {
    bytes = QByteArray(data.data(), static_cast<qsizetype>(data.size()));
  }
  // Zero means no hold. A holdId is looked at only together with quietMs, and a hold without an id
  // runs its full time because it cannot be dropped.
  std::chrono::milliseconds quiet{0};
  std::string holdId;
  if (call.has("quietMs")) {
    quiet = std::chrono::milliseconds(call.unsigned_int("quietMs"));
    if (quiet > QuietHold::kMaxQuiet) return CommandResult::failure("quietMs must be at most 1000");
    if (call.has("holdId")) holdId = call.text("holdId");
    if (holdId.size() > QuietHold::kMaxIdBytes) return CommandResult::failure("holdId must be at most 64 bytes");
  }
  const auto given = sourceArg(call, "source");
  // The gate is asked about the source the bytes will really go to: a send
  // without a source to an active serial link is a serial write.
  const DataSource resolved = given ? *given : s.manager.active_source().value_or(DataSource::Bluetooth);
  // The hold comes before the gate's word, so the gate judges the moment the frame leaves.
  if (quiet.count() > 0 && !s.holds.wait(holdId, quiet, s.loops.last_received(resolved))) {
    return CommandResult::failure(kHeldFrameDropped);
  }
  auto& startup = call.startup();
  // Being authorized is not enough for a serial write outside production: transport_connect must
  // have brought the binding to Connected.
  if (resolved == DataSource::Serial && !startup.is_production() &&
      gate::safe_serial_state(startup) != gate::SafeSerialConnection::Connected) {
    return CommandResult::failure(kWriteBlocked);
  }
  // Sent to the resolved source, so the write cannot land on a link other
  // than the one the gate judged (the active source may change meanwhile).
  if (auto err = s.manager.send_data(bytes, resolved)) {
    return CommandResult::failure(corvexa::fmt_transport_error(*err));
  }
  // Reached only after the manager accepted the bytes, so a failed send leaves no echo.
  s.loops.emit_transmit_echo(resolved, bytes, call.app());
  return CommandResult::success();
}

CommandResult transportDisconnect(TransportServices& s, const CommandCall& call) {
  const auto source = sourceArg(call, "source");
  // Comes before the disconnect because, without a source, it asks the manager which one is
  // active, and the disconnect may change that answer.
  s.loops.forget_read_loop(source);
  auto err = s.manager.disconnect(source);
  // Without a source the closed link may have been the serial one, so the binding is revoked then
  // too. This happens before the error is looked at: a failed disconnect also ends the
  // authorization.
  if (!source || *source == DataSource::Serial) gate::revoke_safe_binding(call.startup());
  if (err) return CommandResult::failure(corvexa::fmt_transport_error(*err));
  return CommandResult::success();
}

}  // namespace

// Only spaces are skipped; tabs, line breaks and a "0x" prefix are errors. Positions in messages
// count the digits after the spaces are removed: "41 4G" becomes "414G" and reports 'G' at
// position 3. Empty text gives empty bytes.
Expected<QByteArray> decode_send_hex(const std::string& text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  if (digits.size() % 2 != 0) return Error{"Invalid hex: Odd number of digits"};
  QByteArray out;
  out.reserve(static_cast<qsizetype>(digits.size() / 2));
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // Both digits are checked before they are combined, so the -1 of hexValue never gets into a
    // byte and the error names the first bad character.
    for (std::size_t j = i; j < i + 2; ++j) {
      if (hexValue(static_cast<unsigned char>(digits[j])) < 0) {
        return Error{"Invalid hex: Invalid character " + charLiteral(static_cast<unsigned char>(digits[j])) +
                     " at position " + std::to_string(j)};
      }
    }
    out.append(static_cast<char>(hexValue(static_cast<unsigned char>(digits[i])) * 16 +
                                 hexValue(static_cast<unsigned char>(digits[i + 1]))));
  }
  return out;
}

// These readers only validate: nullopt means the record is good, text is the reason it is not. The
// parsed value is thrown away, and the handlers read the argument again.
void register_transport_record_readers() {
  register_record_reader("TransportConfig", [](const Json& v) -> std::optional<std::string> {
    auto r = corvexa::read_transport_config(v);
    if (r) return std::nullopt;
    return r.error();
  });
  register_record_reader("SerialConfig", [](const Json& v) -> std::optional<std::string> {
    auto r = corvexa::read_serial_config(v);
    if (r) return std::nullopt;
    return r.error();
  });
}

// The caller must hold mutex_. An empty id never counts as dropped, so sends without a holdId do
// not affect each other.
bool QuietHold::droppedLocked(const std::string& id) const {
  return !id.empty() && std::find(dropped_.begin(), dropped_.end(), id) != dropped_.end();
}

bool QuietHold::wait(const std::string& id, std::chrono::milliseconds quiet,
                     std::optional<std::chrono::steady_clock::time_point> lastReceived) {
  std::unique_lock lock(mutex_);
  // Asked before anything else, so a drop that overtook its send still stops it, even when there
  // is nothing to wait for.
  if (droppedLocked(id)) return false;
  // If nothing has been received yet, there is no traffic to keep a distance from and the frame
  // may leave at once.
  if (!lastReceived || quiet.count() <= 0) return true;
  // The end is fixed on entry, and bytes received during the wait do not move it. With a quiet
  // time of 50 ms and the last bytes 20 ms ago, 30 ms remain; with the last bytes 80 ms ago, the
  // wait ends immediately.
  const auto until = *lastReceived + quiet;
  // wait_until returns the predicate's value: false when the time ran out, which becomes true for
  // "send it", and true as soon as the id is dropped, which becomes false.
  return !changed_.wait_until(lock, until, [&] { return droppedLocked(id); });
}

void QuietHold::drop(const std::string& id) {
  if (id.empty()) return;
  {
    std::lock_guard lock(mutex_);
    dropped_.push_back(id);
    // The 33rd id pushes out the oldest, which keeps the list short; a send that arrives later
    // with that forgotten id is no longer stopped.
    if (dropped_.size() > kDroppedIdsKept) dropped_.pop_front();
  }
  // Several sends may wait here under different ids, so all are woken and each checks its own.
  changed_.notify_all();
}

PortWatch::PortWatch(std::function<std::vector<std::string>()> list, std::chrono::milliseconds period)
    : list_(std::move(list)), period_(period) {}

PortWatch::~PortWatch() { stop(); }

void PortWatch::start(AppHandle& app, std::vector<std::string> listed) {
  std::lock_guard lock(mutex_);
  // There is at most one thread per watch: further calls change nothing while it exists, and after
  // stop() it cannot be started again.
  if (stopping_ || thread_.joinable()) return;
  thread_ = std::thread([this, a = &app, l = std::move(listed)]() mutable { run(a, std::move(l)); });
}

void PortWatch::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that run() cannot miss it between testing the flag and going to
    // sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without the mutex, which run() needs in order to see the flag and return. A thread
  // cannot join itself, so a stop called from the watch's own thread only sets the flag.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PortWatch::run(AppHandle* app, std::vector<std::string> last) {
  std::unique_lock lock(mutex_);
  // wait_for gives false when a period has passed, which means look again, and true once stopping_
  // is set, which ends the loop without waiting out the period.
  while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
    // Listing ports can be slow and the event runs other code, so neither happens under the mutex;
    // stop() can set its flag meanwhile.
    lock.unlock();
    std::vector<std::string> now = list_();
    // The order of the names counts too: the same ports listed in another order are reported as a
    // change.
    const bool changed = now != last;
    if (changed) {
      last = now;
      Json ports = Json::array();
      for (const auto& p : now) ports.push_back(p);
      app->emit_event(kSerialPortsChangedEvent, ports);
    }
    lock.lock();
  }
}

std::shared_ptr<TransportServices> make_transport_services(corvexa::TransportManager& manager) {
  auto services = std::make_shared<TransportServices>(manager);
  services->listPorts = [] { return corvexa::list_serial_ports(); };
  // The callbacks below are stored inside the services object, so they take a plain pointer; a
  // shared one would keep the object alive forever. Going through raw->listPorts at each look also
  // lets a replaced lister take effect.
  TransportServices* raw = services.get();
  services->portWatch = std::make_unique<PortWatch>([raw] { return raw->listPorts(); }, std::chrono::seconds(1));
  services->autoDetect = std::make_unique<corvexa::SerialAutoDetect>(
      [raw](const std::string& event, const nlohmann::ordered_json& payload) {
        // The pointer is null until the first scan stores it and again after shutdown; events in
        // those times are discarded.
        if (AppHandle* app = raw->detectApp.load()) app->emit_event(event, payload);
      });
  return services;
}

void stop_transport_services(TransportServices& services) {
  if (services.portWatch) services.portWatch->stop();
  services.autoDetect->stop();
  // Cleared only after the detection was told to stop, so that events it sends while stopping
  // still find their application.
  services.detectApp.store(nullptr);
  // A close that times out is logged by the manager; the process ends anyway.
  for (const DataSource source : {DataSource::Serial, DataSource::Bluetooth}) (void)services.manager.disconnect(source);
  // If no source is active after the disconnects, this clears the marks of all sources at once.
  services.loops.forget_read_loop(std::nullopt);
}

void register_transport_commands(CommandRegistry& r, std::shared_ptr<TransportServices> services) {
  using T = ArgType;
  using arg::opt;
  using arg::rec;
  using arg::req;
  constexpr Kind S = Kind::Sync;
  constexpr Kind A = Kind::Async;
  register_transport_record_readers();
  for (const char* event : {corvexa::LISTEN_TRANSPORT_NAME, corvexa::LISTEN_TRANSPORT_RECEIVED,
                            corvexa::LISTEN_TRANSPORT_STATUS, corvexa::kAutoDetectPortsEvent,
                            corvexa::kAutoDetectCandidateEvent, corvexa::kAutoDetectCompleteEvent,
                            kSerialPortsChangedEvent, kTransportMarkEvent}) {
    r.add_event(event);
  }
  auto s = services;

  r.add({"transport_send",
         {req("data", T::Text), req("sendHex", T::Boolean), opt("source", T::DataSource), opt("quietMs", T::U32),
          opt("holdId", T::Text)},
         A, [s](const CommandCall& call) { return transportSend(*s, call); }});
  // Succeeds whether or not a frame is waiting: the id is remembered, so a send that arrives
  // shortly after is refused as well.
  r.add({"transport_drop_held", {req("holdId", T::Text)}, S, [s](const CommandCall& call) {
           s->holds.drop(call.text("holdId"));
           return CommandResult::success();
         }});
  // A saved terminal log holds everything received before the click: the page
  // asks for a mark and takes the records that arrive ahead of it.
  r.add({"transport_receive_mark", {req("mark", T::Text), opt("source", T::DataSource)}, A,
         [s](const CommandCall& call) {
           const std::string mark = call.text("mark");
           if (mark.empty() || mark.size() > kMaxMarkBytes) return CommandResult::failure("mark must be 1 to 64 bytes");
           // Without a source the mark goes to the serial link, whatever link is active.
           s->loops.mark_received(sourceArg(call, "source").value_or(DataSource::Serial), mark, call.app());
           return CommandResult::success();
         }});
  r.add({"get_serial_ports", {}, S,
         [s](const CommandCall& call) {
           // Outside production mode the harness owns the one port the
           // application may see; the system's list is not even consulted.
           if (!call.startup().is_production()) return CommandResult::success(Json::array());
           std::vector<std::string> listed = s->listPorts();
           Json ports = Json::array();
           for (const auto& p : listed) ports.push_back(p);
           // The watch compares against the very list returned here, so a port that appears
           // between this answer and its first look is still reported. Later calls leave a running
           // watch and its list alone.
           if (s->portWatch && call.app_handle()) s->portWatch->start(*call.app_handle(), std::move(listed));
           return CommandResult::success(ports);
         },
         /*waitsOnSystem=*/true});
  r.add({"transport_status", {opt("source", T::DataSource)}, A, [s](const CommandCall& call) {
           return CommandResult::success(s->manager.is_connected(sourceArg(call, "source")));
         }});
  r.add({"transport_connect", {rec("config", "TransportConfig")}, A,
         [s](const CommandCall& call) { return transportConnect(*s, call); }});
  r.add({"transport_disconnect", {opt("source", T::DataSource)}, A,
         [s](const CommandCall& call) { return transportDisconnect(*s, call); }});
  r.add({"cancel_serial_auto_detect", {}, S, [s](const CommandCall&) {
           s->autoDetect->cancel();
           return CommandResult::success();
         }});
  r.add({"get_serial_connection_info", {}, A, [s](const CommandCall&) {
           bool connected = false;
           {
             // No registered transport counts as not connected, and a registered one must still
             // say that it is. The block ends the reader's hold on the manager before the answer
             // is built.
             auto reader = s->manager.read();
             if (auto t = reader->get(DataSource::Serial)) connected = t->is_connected();
           }
           Json info = Json::object();
           info["connected"] = connected;
           info["port"] = nullptr;
           info["baud"] = nullptr;
           return CommandResult::success(info);
         }});
  r.add({"scan_serial_auto_detect_stream",
         {rec("config", "SerialConfig"), opt("preferredPorts", T::TextArray), opt("preferredBauds", T::U32Array),
          opt("maxConcurrency", T::U64), opt("onlyPreferredPorts", T::Boolean)},
         S, [s](const CommandCall& call) {
           auto config = corvexa::read_serial_config(call.arg("config"));
           if (!config) return CommandResult::failure(config.error());
           // Options that were not given stay nullopt, so the detection can tell them from an
           // empty list or a zero.
           std::optional<std::vector<std::string>> ports;
           if (call.has("preferredPorts")) ports = call.arg("preferredPorts").get<std::vector<std::string>>();
           std::optional<std::vector<std::uint32_t>> bauds;
           if (call.has("preferredBauds")) bauds = call.arg("preferredBauds").get<std::vector<std::uint32_t>>();
           std::optional<std::uint64_t> concurrency;
           if (call.has("maxConcurrency")) concurrency = call.unsigned_int("maxConcurrency");
           const bool only = call.has("onlyPreferredPorts") && call.boolean("onlyPreferredPorts");
           // Stored before the start, or the first events of the scan could find no application
           // and be lost.
           s->detectApp.store(&call.app());
           const auto id =
               s->autoDetect->start(*config, ports, bauds, concurrency, call.startup().is_production(), only);
           return CommandResult::success(id);
         }});
}

}  // namespace belvarin::api
