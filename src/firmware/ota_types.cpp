#include "firmware/ota_types.h"

#include <array>

namespace belvarin::firmware {

namespace {

constexpr std::array<std::string_view, 7> kStatusNames = {"Idle",    "Preparing",     "Sending", "WaitingFlash",
                                                          "Success", "LatestVersion", "Failed"};

template <class T>
void take(const Json& j, const char* key, T& out) {
  const auto it = j.find(key);
  if (it != j.end()) it->get_to(out);
}

template <class T>
void take_optional(const Json& j, const char* key, std::optional<T>& out) {
  const auto it = j.find(key);
  if (it == j.end()) return;
  if (it->is_null()) {
    out.reset();
  } else {
    out = it->get<T>();
  }
}

}  // namespace

std::string_view ota_status_name(OtaStatus status) { return kStatusNames[std::size_t(status)]; }

std::optional<OtaStatus> ota_status_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == name) return OtaStatus(i);
  }
  return std::nullopt;
}

void to_json(Json& j, const OtaParam& v) {
  j = Json::object();
  j["len"] = v.len;
  j["crc"] = v.crc;
  j["key"] = v.key;
  j["clear"] = v.clear;
}

void from_json(const Json& j, OtaParam& v) {
  take(j, "len", v.len);
  take(j, "crc", v.crc);
  take(j, "key", v.key);
  take(j, "clear", v.clear);
}

void to_json(Json& j, const OtaStatus& v) { j = std::string(ota_status_name(v)); }

void from_json(const Json& j, OtaStatus& v) {
  const auto status = ota_status_from_name(j.get<std::string>());
  if (!status) throw Json::other_error::create(501, "unknown OtaStatus: " + j.get<std::string>(), &j);
  v = *status;
}

void to_json(Json& j, const OtaState& v) {
  j = Json::object();
  j["isbusy"] = v.isbusy;
  j["isrun"] = v.isrun;
  j["device"] = v.device;
  j["param"] = v.param;
  j["data"] = v.data;
  j["cache"] = v.cache;
  j["sector_index"] = v.sector_index;
  j["pkg_index"] = v.pkg_index;
  j["path"] = v.path;
  j["status"] = v.status;
  j["progress"] = v.progress;
  j["total_blocks"] = v.total_blocks;
  j["error_message"] = v.error_message;
}

void from_json(const Json& j, OtaState& v) {
  take(j, "isbusy", v.isbusy);
  take(j, "isrun", v.isrun);
  take(j, "device", v.device);
  take(j, "param", v.param);
  take(j, "data", v.data);
  take(j, "cache", v.cache);
  take(j, "sector_index", v.sector_index);
  take(j, "pkg_index", v.pkg_index);
  take(j, "path", v.path);
  take(j, "status", v.status);
  take(j, "progress", v.progress);
  take(j, "total_blocks", v.total_blocks);
  take(j, "error_message", v.error_message);
}

void to_json(Json& j, const OtaProgress& v) {
  j = Json::object();
  j["status"] = v.status;
  j["progress"] = v.progress;
  j["current_block"] = v.current_block;
  j["total_blocks"] = v.total_blocks;
  j["error_message"] = v.error_message;
}

void from_json(const Json& j, OtaProgress& v) {
  take(j, "status", v.status);
  take(j, "progress", v.progress);
  take(j, "current_block", v.current_block);
  take(j, "total_blocks", v.total_blocks);
  take(j, "error_message", v.error_message);
}

void to_json(Json& j, const OtaV1PackageParseResult& v) {
  const auto optional = [](const auto& o) { return o ? Json(*o) : Json(nullptr); };
  // Byte strings travel as arrays of numbers, never as nlohmann's binary type.
  const auto bytes = [](const Bytes& b) { return Json(std::vector<unsigned>(b.begin(), b.end())); };
  j = Json::object();
  j["input_kind"] = v.input_kind;
  j["raw_file_size"] = v.raw_file_size;
  j["decoded_file_size"] = v.decoded_file_size;
  j["max_file_size"] = v.max_file_size;
  j["image_size"] = optional(v.image_size);
  j["transfer_size"] = optional(v.transfer_size);
  j["image_crc"] = optional(v.image_crc);
  j["size_field_offset"] = v.size_field_offset;
  j["size_field_bytes"] = bytes(v.size_field_bytes);
  j["valid"] = v.valid;
  j["error_message"] = v.error_message;
  j["decoded_bytes"] = bytes(v.decoded_bytes);
}

void from_json(const Json& j, OtaV1PackageParseResult& v) {
  take(j, "input_kind", v.input_kind);
  take(j, "raw_file_size", v.raw_file_size);
  take(j, "decoded_file_size", v.decoded_file_size);
  take(j, "max_file_size", v.max_file_size);
  take_optional(j, "image_size", v.image_size);
  take_optional(j, "transfer_size", v.transfer_size);
  take_optional(j, "image_crc", v.image_crc);
  take(j, "size_field_offset", v.size_field_offset);
  take(j, "size_field_bytes", v.size_field_bytes);
  take(j, "valid", v.valid);
  take(j, "error_message", v.error_message);
  take(j, "decoded_bytes", v.decoded_bytes);
}

}  // namespace belvarin::firmware
