#pragma once
// The records of the firmware module: the inspection of one image, which the
// package commands answer, and the transfer's parameter, status and progress
// records. Every member has a default, and a record read from a partial JSON
// object keeps the defaults of the members it does not name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace belvarin::firmware {

using Bytes = std::vector<std::uint8_t>;

// The start-frame parameters of a transfer (the target travels beside them).
struct OtaParam {
  double len = 0;
  double crc = 0;
  double key = 0;
  bool clear = false;
};

// Carried by name; the order is the one the device's progress moves through.
enum class OtaStatus { Idle, Preparing, Sending, WaitingFlash, Success, LatestVersion, Failed };

std::string_view ota_status_name(OtaStatus status);
std::optional<OtaStatus> ota_status_from_name(std::string_view name);

struct OtaState {
  bool isbusy = false;
  bool isrun = false;
  double device = 0;
  OtaParam param;
  std::vector<double> data;
  std::vector<double> cache;
  double sector_index = 0;
  double pkg_index = 0;
  std::string path;
  double status = 0;
  double progress = 0;
  double total_blocks = 0;
  std::string error_message;
};

struct OtaProgress {
  double status = 0;
  double progress = 0;
  double current_block = 0;
  double total_blocks = 0;
  std::string error_message;
};

// One image's inspection: where it came from, its sizes, its check value and
// the bytes to send (cut to the transfer image when valid).
struct OtaV1PackageParseResult {
  std::string input_kind;
  std::uint64_t raw_file_size = 0;
  std::uint64_t decoded_file_size = 0;
  std::uint64_t max_file_size = 0;
  std::optional<std::uint32_t> image_size;
  std::optional<std::uint64_t> transfer_size;
  std::optional<std::uint32_t> image_crc;
  std::uint64_t size_field_offset = 0;  // the inspection always writes 8192
  Bytes size_field_bytes;
  bool valid = false;
  std::string error_message;
  Bytes decoded_bytes;
};

// JSON forms, members in declaration order. Reading takes a partial object:
// absent members keep their defaults; a member of the wrong type throws
// Json::type_error like any other nlohmann conversion.
void to_json(Json& j, const OtaParam& v);
void from_json(const Json& j, OtaParam& v);
void to_json(Json& j, const OtaStatus& v);
void from_json(const Json& j, OtaStatus& v);
void to_json(Json& j, const OtaState& v);
void from_json(const Json& j, OtaState& v);
void to_json(Json& j, const OtaProgress& v);
void from_json(const Json& j, OtaProgress& v);
void to_json(Json& j, const OtaV1PackageParseResult& v);
void from_json(const Json& j, OtaV1PackageParseResult& v);

}  // namespace belvarin::firmware
