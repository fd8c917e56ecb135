#include "firmware/firmware_commands.h"

#include <filesystem>

#include "api/app_handle.h"
#include "core/file_access.h"
#include "firmware/ota_package.h"

namespace belvarin::api {

namespace {

constexpr const char* kReadFailed = "Failed to read OTA file: ";
// The same refusals as browser access gives for a path the user never chose.
constexpr const char* kInvalidPath = "Invalid file path";
constexpr const char* kNotChosen = "Select the file in the file dialog first";

// The firmware file the page names, once it is one the page may read: a file
// a file dialog of this run handed it, or one in the application's own
// folders. The answer is the path with its links resolved, read from then on
// without following a link, so what was checked is what is read.
Expected<std::string> chosen_file(const CommandCall& call) {
  const std::string given = call.text("path");
  const std::filesystem::path path(given);
  bool parent = false;
  for (const auto& part : path) parent = parent || part == "..";
  if (!path.is_absolute() || parent) return Error{kInvalidPath};
  auto real = files::resolve_links(path);
  if (!real || call.app_handle() == nullptr || !call.app().page_may_read(real.value())) return Error{kNotChosen};
  return real.value().string();
}

Expected<firmware::Bytes> read_chosen_file(const CommandCall& call) {
  auto path = chosen_file(call);
  if (!path) return Error{path.error()};
  auto bytes = firmware::read_package_file(path.value());
  if (!bytes) return Error{kReadFailed + bytes.error()};
  return bytes;
}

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
           auto bytes = read_chosen_file(call);
           if (!bytes) return CommandResult::failure(bytes.error());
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
           auto bytes = read_chosen_file(call);
           if (!bytes) return CommandResult::failure(bytes.error());
           Json out = Json::array();
           for (const auto b : bytes.value()) out.push_back(b);
           return CommandResult::success(std::move(out));
         },
         kReadsFiles});
}

}  // namespace belvarin::api
