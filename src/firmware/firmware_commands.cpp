#include "firmware/firmware_commands.h"

#include "firmware/ota_package.h"

namespace belvarin::api {

namespace {

constexpr const char* kReadFailed = "Failed to read OTA file: ";

firmware::Bytes bytes_arg(const CommandCall& call, const char* key) {
  firmware::Bytes out;
  const Json& array = call.arg(key);
  out.reserve(array.size());
  for (const auto& v : array) out.push_back(v.get<std::uint8_t>());
  return out;
}

CommandResult answer(Expected<Json> parsed) {
  if (!parsed) return CommandResult::failure(parsed.error());
  return CommandResult::success(std::move(parsed).value());
}

}  // namespace

void register_firmware_commands(CommandRegistry& r) {
  using T = ArgType;
  using arg::opt;
  using arg::req;
  constexpr Kind S = Kind::Sync;
  // A file on a stalled share blocks its read, and decoding a package takes a
  // while: both run on the async runtime, so every other request answers meanwhile.
  constexpr bool kReadsFiles = true;

  r.add({"parse_ota_v1_file", {req("path", T::Text), opt("protocolCfgVersion", T::U32)}, S,
         [](const CommandCall& call) {
           const std::string path = call.text("path");
           auto bytes = firmware::read_package_file(path);
           if (!bytes) return CommandResult::failure(kReadFailed + bytes.error());
           std::optional<std::uint32_t> hint;
           if (call.has("protocolCfgVersion")) hint = std::uint32_t(call.unsigned_int("protocolCfgVersion"));
           return answer(firmware::parse_ota_package(bytes.value(), path, hint));
         },
         kReadsFiles});
  r.add({"parse_ota_v1_bytes", {req("bytes", T::Bytes), req("fileName", T::Text)}, S, [](const CommandCall& call) {
           const auto bytes = bytes_arg(call, "bytes");
           return answer(firmware::parse_ota_package(bytes, call.text("fileName"), std::nullopt));
         },
         kReadsFiles});
  r.add({"read_ota_package_bytes", {req("path", T::Text)}, S, [](const CommandCall& call) {
           auto bytes = firmware::read_package_file(call.text("path"));
           if (!bytes) return CommandResult::failure(kReadFailed + bytes.error());
           Json out = Json::array();
           for (const auto b : bytes.value()) out.push_back(b);
           return CommandResult::success(std::move(out));
         },
         kReadsFiles});
}

}  // namespace belvarin::api
