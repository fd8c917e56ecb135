/*
 * Converts the firmware records and the transfer status to and from the application's ordered
 * JSON. Writing starts from a fresh object, so its members come out in a fixed order; reading goes
 * through two small helpers that look up one key at a time and leave the target alone when the key
 * is absent. Plain records get both directions from one macro, while the inspection record is
 * written out by hand because it holds optionals and byte strings. The status enum travels as text
 * through a single name table that serves both lookups.
 */
#include "firmware/ota_types.h"

#include <array>

namespace belvarin::firmware {

namespace {

// Indexed by the enum's numeric value, so the order must match OtaStatus: Sending is 2 and finds
// "Sending".
constexpr std::array<std::string_view, 7> kStatusNames = {"Idle",    "Preparing",     "Sending", "WaitingFlash",
                                                          "Success", "LatestVersion", "Failed"};

// An explicit null is not the same as an absent key: it reaches the conversion, which throws for a
// number, string or array.
template <class T>
void take(const Json& j, const char* key, T& out) {
  const auto it = j.find(key);
  if (it != j.end()) it->get_to(out);
}

// Keeps three cases apart: an absent key leaves the old value, null empties it, and anything else
// replaces it.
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

// The match is exact and case-sensitive: "Failed" gives index 6, "failed" gives none.
std::optional<OtaStatus> ota_status_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == name) return OtaStatus(i);
  }
  return std::nullopt;
}

// The records whose members are their JSON names, written in declaration order
// and read from a partial object. nlohmann's own NLOHMANN_DEFINE_TYPE_* macros
// are bound to nlohmann::json (not the ordered Json of this application) and
// its _WITH_DEFAULT form resets absent members instead of keeping them, so the
// record macro below only borrows its member-list expansion.
#define BELVARIN_OTA_JSON_PUT(member) j[#member] = v.member;
#define BELVARIN_OTA_JSON_TAKE(member) take(j, #member, v.member);
#define BELVARIN_OTA_JSON_RECORD(Type, ...)                                                   \
  void to_json(Json& j, const Type& v) {                                                      \
    j = Json::object();                                                                       \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(BELVARIN_OTA_JSON_PUT, __VA_ARGS__))             \
  }                                                                                           \
  void from_json(const Json& j, Type& v) {                                                    \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(BELVARIN_OTA_JSON_TAKE, __VA_ARGS__))            \
  }

// A nested param is read in place by OtaParam's own conversion, so {"param":{"len":5}} changes len
// and keeps crc, key and clear.
BELVARIN_OTA_JSON_RECORD(OtaParam, len, crc, key, clear)
BELVARIN_OTA_JSON_RECORD(OtaState, isbusy, isrun, device, param, data, cache, sector_index, pkg_index, path, status,
                         progress, total_blocks, error_message)
BELVARIN_OTA_JSON_RECORD(OtaProgress, status, progress, current_block, total_blocks, error_message)

#undef BELVARIN_OTA_JSON_RECORD
#undef BELVARIN_OTA_JSON_TAKE
#undef BELVARIN_OTA_JSON_PUT

void to_json(Json& j, const OtaStatus& v) { j = std::string(ota_status_name(v)); }

void from_json(const Json& j, OtaStatus& v) {
  const auto status = ota_status_from_name(j.get<std::string>());
  // Thrown before v is assigned, so an unknown name leaves the caller's status as it was.
  if (!status) throw Json::other_error::create(501, "unknown OtaStatus: " + j.get<std::string>(), &j);
  v = *status;
}

void to_json(Json& j, const OtaV1PackageParseResult& v) {
  // An empty optional is written as null rather than left out, so the object has the same members
  // for valid and invalid images.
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
  // These three may hold the null that to_json writes; plain take would throw on it.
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
