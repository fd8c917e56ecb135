/*
 * Turns the pages' Bluetooth requests into calls on two shared objects: the BLE link for scanning
 * and direct receiving, and the transport manager for connecting, sending, disconnecting and
 * status. Registration stores one body per command, and each body holds a shared_ptr, so both
 * objects live at least as long as the registered rows. The connect argument goes through
 * read_bluetooth_config_dto in the record reader and again in the body, which needs the converted
 * value. Refusals and link errors come back as failure texts.
 */
#include "api/bluetooth_commands.h"

#include <QString>

#include "api/app_handle.h"
#include "api/pool_tasks.h"
#include "api/read_loop.h"

namespace belvarin::api {

namespace {

using corvexa::DataSource;
using corvexa::JsonNode;

// The order is a contract: the index found here selects the case in dto_field and is also the
// position in the array form of the argument.
constexpr std::array<const char*, 4> kDtoFields{"device_id", "service_uuid", "rx_characteristic_uuid",
                                                "tx_characteristic_uuid"};

// A scalar node as the JSON value it came from, for the reader's messages.
Json scalar(const JsonNode& n) {
  switch (n.kind) {
    case JsonNode::Kind::Null: return nullptr;
    case JsonNode::Kind::Boolean: return n.boolean;
    case JsonNode::Kind::Signed: return n.signed_value;
    case JsonNode::Kind::Unsigned: return n.unsigned_value;
    case JsonNode::Kind::Float: return n.float_value;
    case JsonNode::Kind::String: return n.string;
    case JsonNode::Kind::Array: return Json::array();
    case JsonNode::Kind::Object: return Json::object();
  }
  return nullptr;
}

// Null and blank text both clear `into`. Trimming is only for the blank test: " 180d " is stored
// with its spaces, while "   " counts as not given.
std::optional<std::string> uuid_field(const JsonNode& v, std::optional<std::string>& into) {
  if (v.is_null()) {
    into.reset();
    return std::nullopt;
  }
  if (v.kind != JsonNode::Kind::String) return invalid_type(scalar(v), "a string");
  // Blank means "not asked for"; any other text goes on unchanged.
  if (QString::fromStdString(v.string).trimmed().isEmpty())
    into.reset();
  else
    into = v.string;
  return std::nullopt;
}

// `i` must be below kDtoFields.size(), since the default case takes whatever is left as the fourth
// field. Unlike the UUIDs, device_id refuses null and accepts blank text.
std::optional<std::string> dto_field(std::size_t i, const JsonNode& v, corvexa::BluetoothConnectConfig& cfg) {
  switch (i) {
    case 0:
      if (v.kind != JsonNode::Kind::String) return invalid_type(scalar(v), "a string");
      cfg.device_id = v.string;
      return std::nullopt;
    case 1: return uuid_field(v, cfg.service_uuid);
    case 2: return uuid_field(v, cfg.rx_characteristic_uuid);
    default: return uuid_field(v, cfg.tx_characteristic_uuid);
  }
}

corvexa::TransportConfig bluetoothConfig(corvexa::BluetoothConnectConfig b) {
  corvexa::TransportConfig c;
  c.source = DataSource::Bluetooth;
  c.bluetooth = std::move(b);
  return c;
}

// Works only for rows that declare durationSecs: the dispatcher stores null for an absent optional
// key, and that null becomes nullopt here. A given 0 is passed on as 0, not as absent.
std::optional<std::uint64_t> seconds(const CommandCall& call) {
  if (!call.has("durationSecs")) return std::nullopt;
  return call.unsigned_int("durationSecs");
}

}  // namespace

corvexa::Expected<corvexa::BluetoothConnectConfig> read_bluetooth_config_dto(const JsonNode& value) {
  corvexa::BluetoothConnectConfig cfg;
  std::array<bool, 4> seen{};
  if (value.kind == JsonNode::Kind::Object) {
    // Members are taken in the order they are stored, so the first bad one decides the message. A
    // key that matches no field is skipped without an error.
    for (const auto& [key, v] : value.members) {
      for (std::size_t i = 0; i < kDtoFields.size(); ++i) {
        if (key != kDtoFields[i]) continue;
        if (seen[i]) return corvexa::unexpected("duplicate field `" + key + "`");
        seen[i] = true;
        if (auto err = dto_field(i, v, cfg)) return corvexa::unexpected(std::move(*err));
      }
    }
    // Only device_id is required; UUIDs that never appeared keep the unset value they had in the
    // fresh cfg.
    if (!seen[0]) return corvexa::unexpected(std::string("missing field `device_id`"));
    return cfg;
  }
  if (value.kind == JsonNode::Kind::Array) {
    // Elements are checked before the length is known to be short, so a wrong type early on wins
    // over the length message. ["a", null] passes indexes 0 and 1, then stops at 2 with "invalid
    // length 2"; five valid elements pass the loop and fail below with "invalid length 5".
    for (std::size_t i = 0; i < kDtoFields.size(); ++i) {
      if (i >= value.items.size())
        return corvexa::unexpected("invalid length " + std::to_string(i) +
                                   ", expected struct BluetoothConfigDto with 4 elements");
      if (auto err = dto_field(i, value.items[i], cfg)) return corvexa::unexpected(std::move(*err));
    }
    if (value.items.size() > kDtoFields.size())
      return corvexa::unexpected("invalid length " + std::to_string(value.items.size()) +
                                 ", expected fewer elements in array");
    return cfg;
  }
  return corvexa::unexpected(invalid_type(scalar(value), "struct BluetoothConfigDto"));
}

void register_bluetooth_commands(CommandRegistry& r, std::shared_ptr<TransportServices> transport,
                                 std::shared_ptr<corvexa::BleLink> link) {
  using T = ArgType;
  using arg::opt;
  using arg::rec;
  using arg::req;
  constexpr Kind A = Kind::Async;
  // Only the verdict matters here, so the converted configuration is thrown away and the body
  // converts again.
  register_record_reader("BluetoothConfigDto", [](const Json& v) -> std::optional<std::string> {
    auto r = read_bluetooth_config_dto(JsonNode::from(v));
    if (r) return std::nullopt;
    return r.error();
  });
  auto s = transport;
  for (const char* event : {kBluetoothScanUpdateEvent, kBluetoothDataEvent, kBluetoothDisconnectEvent}) r.add_event(event);

  r.add({"scan_bluetooth", {opt("durationSecs", T::U64)}, A, [link](const CommandCall& call) {
           auto found = link->scan(seconds(call));
           if (!found) return CommandResult::failure(found.error());
           return CommandResult::success(Json(corvexa::to_json(*found)));
         }});
  r.add({"connect_bluetooth", {rec("config", "BluetoothConfigDto")}, A, [s](const CommandCall& call) {
           // The result is tested again before it is dereferenced, so the body does not depend on
           // the record reader having run.
           auto dto = read_bluetooth_config_dto(JsonNode::from(call.arg("config")));
           if (!dto) return CommandResult::failure(dto.error());
           // Comes before the connect attempt, so after a failed connect the previous loop stays
           // forgotten and no new one is started.
           s->loops.forget_read_loop(DataSource::Bluetooth);
           if (auto err = s->manager.connect(bluetoothConfig(std::move(*dto))))
             return CommandResult::failure(corvexa::fmt_transport_error(*err));
           AppHandle* app = &call.app();
           // The task keeps its own shared_ptr because it can outlast this call. The application
           // handle is a plain pointer and must outlive the loop.
           auto services = s;
           start_background_task([services, app]() { services->loops.run_read_loop(DataSource::Bluetooth, *app); });
           return CommandResult::success();
         }});
  r.add({"stop_bluetooth_scan", {}, A, [link](const CommandCall&) {
           link->stop_scan();
           return CommandResult::success();
         }});
  r.add({"send_bluetooth_data", {req("data", T::Text), req("sendHex", T::Boolean)}, A, [s](const CommandCall& call) {
           const std::string data = call.text("data");
           // The explicit length keeps zero bytes inside the text, which a plain C string would
           // cut off.
           QByteArray bytes(data.data(), static_cast<qsizetype>(data.size()));
           if (call.boolean("sendHex")) {
             // Text that does not decode is refused before anything reaches the link.
             auto decoded = decode_send_hex(data);
             if (!decoded) return CommandResult::failure(decoded.error());
             bytes = *decoded;
           }
           // Only the Bluetooth link: never the serial one, even when it is the active source.
           if (auto err = s->manager.send_data(bytes, DataSource::Bluetooth))
             return CommandResult::failure(corvexa::fmt_transport_error(*err));
           return CommandResult::success();
         }});
  r.add({"disconnect_bluetooth", {}, A, [s](const CommandCall& call) {
           s->loops.forget_read_loop(DataSource::Bluetooth);
           if (auto err = s->manager.disconnect(DataSource::Bluetooth))
             return CommandResult::failure(corvexa::fmt_transport_error(*err));
           // Sent only after the manager has disconnected without error; on failure the pages get
           // the error text and no event from here.
           call.app().emit_event(kBluetoothDisconnectEvent, nullptr);
           return CommandResult::success();
         }});
  r.add({"get_bluetooth_status", {}, A, [s](const CommandCall&) {
           return CommandResult::success(s->manager.is_connected(DataSource::Bluetooth));
         }});
  r.add({"scan_bluetooth_stream", {opt("durationSecs", T::U64)}, A, [link](const CommandCall& call) {
           AppHandle* app = &call.app();
           // The devices travel only in the events, one list per callback; the command's own
           // answer is null on success.
           auto done = link->scan(seconds(call), [app](const std::vector<corvexa::BleDeviceInfo>& list) {
             app->emit_event(kBluetoothScanUpdateEvent, Json(corvexa::to_json(list)));
           });
           if (!done) return CommandResult::failure(done.error());
           return CommandResult::success();
         }});
  r.add({"receive_bluetooth_data", {}, A, [link](const CommandCall&) {
           auto got = link->receive_data();
           // An empty read is a success with null, so the caller can tell it from a chunk, which
           // arrives as hex text, and from a failure.
           switch (got.kind) {
             case corvexa::BleReceived::Kind::Chunk: return CommandResult::success(corvexa::bytes_to_hex(got.chunk));
             case corvexa::BleReceived::Kind::Nothing: return CommandResult::success();
             case corvexa::BleReceived::Kind::Error: break;
           }
           return CommandResult::failure(got.error);
         }});
}

}  // namespace belvarin::api
