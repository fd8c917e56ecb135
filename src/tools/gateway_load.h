#pragma once
// The LoRa gateway load calculation: from the end devices' radio settings, their
// uplink period and the gateway's channel count, the time on air of one uplink
// and how many uplinks and downlinks one gateway carries in one period. A
// planning figure: it never refuses an input it has read; inputs no page sends
// (payload 0 at high SF, SF below 3 with ADR, a zero bandwidth, periods beyond
// 32 bits of milliseconds) give clamped, finite figures, never wrapped ones.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "api/command_registry.h"
#include "core/json.h"

namespace belvarin::tools {

struct GatewayLoadInput {
  std::uint8_t typ = 0;  // 0 standard gateway, 1 edge gateway (results capped at 500)
  std::uint8_t sf = 7;
  std::uint32_t bw = 125000;
  std::uint32_t period = 60;  // seconds
  std::uint8_t payload_len = 51;
  std::uint8_t channel = 8;
  std::uint8_t cr = 1;  // read and checked; the formula assumes 4/5
  bool adr = false;
  bool crc = true;              // read and checked; the formula assumes on
  bool explicit_header = true;  // read and checked; the formula assumes explicit
  std::uint8_t lead_code = 8;   // read and checked; the formula assumes 8 symbols
};

struct GatewayLoadResult {
  std::uint32_t up_max = 0;
  std::uint32_t up_min = 0;
  std::uint32_t up_rec = 0;
  std::uint32_t down = 0;
  std::string toa;  // milliseconds, three decimals
  double tim = 0;   // milliseconds, unrounded
};

GatewayLoadResult calculate_gateway_load(const GatewayLoadInput& in);

// Reads the command's `config` object; the text is the reader's message.
std::variant<GatewayLoadInput, std::string> read_gateway_load_input(const Json& value);

Json to_json(const GatewayLoadResult& result);

}  // namespace belvarin::tools

namespace belvarin::api {

void register_gateway_load_command(CommandRegistry& registry);

}  // namespace belvarin::api
