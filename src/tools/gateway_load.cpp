/*
 * Computes gateway load figures and offers them as a command. JSON is read strictly into a
 * GatewayLoadInput, the calculation runs in 64-bit integers and doubles, and saturate brings the
 * counts back to 32 bits before to_json writes them out. The reader gives either the input or an
 * error text in one variant, and both the registered record reader and the command handler go
 * through it.
 */
#include "tools/gateway_load.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace belvarin::tools {

namespace {

constexpr double kU32Max = 4294967295.0;

// Steps 4 and 11 of the calculation: a count in 0 … 2^32−1, truncated toward zero; NaN counts as 0.
std::uint32_t saturate(double v) {
  // The range is settled before the cast, because converting a double outside the target's range
  // is undefined; infinity ends in the upper clamp.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= kU32Max) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// With the default input the numerator is 8*51 - 4*7 + 44 = 424 and the divisor 28, so n is 16,
// symbols 100.25 and tim 128 / 125000 * 100.25 * 1000 = 102.656 ms. 60000 / 102.656 gives about
// 584.48 for down; times eight channels, rounded up, up_max is 4676, up_rec 2338 and up_min 883.
GatewayLoadResult calculate_gateway_load(const GatewayLoadInput& in) {
  const bool flag = in.sf == 5 || in.sf == 6;
  // Wide arithmetic: a negative numerator means no payload symbols beyond the
  // header block, never a wrapped count.
  std::int64_t numerator = 8 * std::int64_t{in.payload_len} - 4 * std::int64_t{in.sf} + 44 - (flag ? 8 : 0);
  if (numerator < 0) numerator = 0;
  // With sf 0, or with adr and an sf of 2 or less, the divisor is 0; n then becomes 0 and no
  // division takes place.
  const std::int64_t divisor = in.adr ? 4 * std::int64_t{in.sf >= 2 ? in.sf - 2 : 0} : 4 * std::int64_t{in.sf};
  const std::uint32_t n = divisor > 0 ? saturate(std::ceil(static_cast<double>(numerator) / static_cast<double>(divisor))) : 0;
  const double symbols = 5.0 * n + (flag ? 22.25 : 20.25);
  // An sf of 32 or more, like a zero bw, makes tim 0, and the test on tim below then brings every
  // count to 0.
  const double chips = in.sf >= 32 ? 0.0 : std::ldexp(1.0, in.sf);
  const double tim = in.bw > 0 ? chips / in.bw * symbols * 1000.0 : 0.0;
  const double periodMs = static_cast<double>(in.period) * 1000.0;
  double down = tim > 0 ? periodMs / tim : 0.0;
  double up = std::ceil(in.channel * down);
  // Both are taken from the rounded but still uncapped up: with typ 1 an up of 4676 gives 500 for
  // all three, not 250 and 94 for the lower two.
  double rec = up * 0.5;
  double min = up * 0.189;
  if (in.typ == 1) {
    up = std::min(500.0, up);
    rec = std::min(500.0, rec);
    min = std::min(500.0, min);
    if (down > 500) down = 500;
  }
  GatewayLoadResult r;
  r.up_max = saturate(up);
  r.up_min = saturate(min);
  r.up_rec = saturate(rec);
  r.down = saturate(down);
  // The largest tim comes at sf 31 with bw 1 and has 15 digits before the decimals, so the text
  // fits.
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", tim);
  r.toa = text;
  r.tim = tim;
  return r;
}

namespace {

// `name` is the type shown in the message, such as u8, not the key. A floating-point number, even
// 7.0, is refused as a wrong type.
std::optional<std::string> unsignedField(const Json& v, std::uint64_t max, const char* name, std::uint64_t& out) {
  if (!v.is_number_integer()) return api::invalid_type(v, name);
  // Integers above the signed 64-bit maximum come in the unsigned form; read as signed they would
  // turn negative.
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
  } else {
    const auto s = v.get<std::int64_t>();
    if (s < 0) return "invalid value: integer `" + std::to_string(s) + "`, expected " + name;
    out = static_cast<std::uint64_t>(s);
  }
  if (out > max) return "invalid value: integer `" + std::to_string(out) + "`, expected " + name;
  return std::nullopt;
}

}  // namespace

std::variant<GatewayLoadInput, std::string> read_gateway_load_input(const Json& value) {
  if (!value.is_object()) return api::invalid_type(value, "struct GatewayLoadInput");
  GatewayLoadInput in;
  struct U {
    const char* key;
    std::uint64_t max;
    const char* type;
    std::uint64_t* sink;
  };
  std::uint64_t typ = 0, sf = 0, bw = 0, period = 0, payload = 0, channel = 0, cr = 0, lead = 0;
  // The table's order decides which error is reported when several fields are wrong. Its limits
  // make the narrowing casts below lossless: 255 passes for sf, 256 is an error.
  const U unsignedKeys[] = {
      {"typ", 255, "u8", &typ},         {"sf", 255, "u8", &sf},
      {"bw", 4294967295ULL, "u32", &bw}, {"period", 4294967295ULL, "u32", &period},
      {"payload_len", 255, "u8", &payload}, {"channel", 255, "u8", &channel},
      {"cr", 255, "u8", &cr},           {"lead_code", 255, "u8", &lead},
  };
  for (const auto& u : unsignedKeys) {
    // Every key is required, so the defaults in the struct never fill a gap.
    if (!value.contains(u.key)) return std::string("missing field `") + u.key + "`";
    if (auto err = unsignedField(value.at(u.key), u.max, u.type, *u.sink)) return *err;
  }
  const char* boolKeys[] = {"adr", "crc", "explicit_header"};
  bool flags[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (!value.contains(boolKeys[i])) return std::string("missing field `") + boolKeys[i] + "`";
    const Json& b = value.at(boolKeys[i]);
    if (!b.is_boolean()) return api::invalid_type(b, "a boolean");
    flags[i] = b.get<bool>();
  }
  in.typ = static_cast<std::uint8_t>(typ);
  in.sf = static_cast<std::uint8_t>(sf);
  in.bw = static_cast<std::uint32_t>(bw);
  in.period = static_cast<std::uint32_t>(period);
  in.payload_len = static_cast<std::uint8_t>(payload);
  in.channel = static_cast<std::uint8_t>(channel);
  in.cr = static_cast<std::uint8_t>(cr);
  in.lead_code = static_cast<std::uint8_t>(lead);
  in.adr = flags[0];
  in.crc = flags[1];
  in.explicit_header = flags[2];
  return in;
}

Json to_json(const GatewayLoadResult& r) {
  Json out = Json::object();
  out["up_max"] = r.up_max;
  out["up_min"] = r.up_min;
  out["up_rec"] = r.up_rec;
  out["down"] = r.down;
  out["toa"] = r.toa;
  out["tim"] = r.tim;
  return out;
}

}  // namespace belvarin::tools

namespace belvarin::api {

void register_gateway_load_command(CommandRegistry& r) {
  register_record_reader("GatewayLoadInput", [](const Json& v) -> std::optional<std::string> {
    auto read = tools::read_gateway_load_input(v);
    if (auto* err = std::get_if<std::string>(&read)) return *err;
    return std::nullopt;
  });
  r.add({"calculate_gateway_load", {arg::rec("config", "GatewayLoadInput")}, Kind::Sync, [](const CommandCall& call) {
           auto read = tools::read_gateway_load_input(call.arg("config"));
           if (auto* err = std::get_if<std::string>(&read)) return CommandResult::failure(*err);
           return CommandResult::success(tools::to_json(tools::calculate_gateway_load(std::get<tools::GatewayLoadInput>(read))));
         }});
}

}  // namespace belvarin::api
