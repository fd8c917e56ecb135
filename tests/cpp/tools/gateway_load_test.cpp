// The gateway load calculation against the LoRa time-on-air formula written out
// here from the radio datasheets (not from the product's code), the worked
// examples, and the inputs that used to wrap or divide by zero.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "api/args.h"
#include "api/command_registry.h"
#include "tools/gateway_load.h"

namespace {

using belvarin::Json;
using belvarin::tools::calculate_gateway_load;
using belvarin::tools::GatewayLoadInput;
using belvarin::tools::read_gateway_load_input;

// Semtech time on air: explicit header, CRC on, coding rate 4/5, 8-symbol
// preamble; low data rate optimisation stands for ADR here. SF5/SF6 (SX126x)
// use the 6.25-symbol preamble tail and no 8 extra header bits.
double airtime_ms(int sf, double bw, int payload, bool lowDataRate) {
  // Symbol time in milliseconds: 2^SF chips at one chip per hertz of bandwidth. SF7 at 125000 Hz
  // gives 128 / 125000 s = 1.024 ms.
  const double tsym = std::pow(2.0, sf) / bw * 1000.0;
  const bool sx126x = sf == 5 || sf == 6;
  const int de = lowDataRate ? 1 : 0;
  // The 16 CRC bits and 20 header bits are constants here, so the expected time always assumes
  // both are sent. SF7 with 51 bytes gives 408 - 28 + 8 + 16 + 20 = 424 bits.
  const double bits = 8.0 * payload - 4.0 * sf + (sx126x ? 0 : 8) + 16 /*CRC*/ + 20 /*explicit header*/;
  // A group is begun as soon as one bit needs it, hence the ceiling: 424 / 28 = 15.1 becomes 16
  // groups. The floor at 0 covers a negative bit count; the grid below does not reach it, its
  // smallest being 4 bits at SF12 with 1 byte.
  const double groups = std::max(std::ceil(bits / (4.0 * (sf - 2 * de))), 0.0);
  // Eight symbols are always sent, then five for each group at coding rate 4/5. 16 groups make 88
  // symbols, and (12.25 + 88) x 1.024 = 102.656 ms, the figure of the worked example.
  const double payloadSymbols = 8 + groups * (1 + 4);
  const double preamble = 8 + (sx126x ? 6.25 : 4.25);
  return (preamble + payloadSymbols) * tsym;
}

// Takes plain ints so that tests can loop and pass odd values, then narrows sf and payload to 8
// bits: anything above 255 would wrap silently. Fields not named here keep the defaults of the
// struct.
GatewayLoadInput input(int sf, std::uint32_t bw, int payload, bool adr = false) {
  GatewayLoadInput in;
  in.sf = static_cast<std::uint8_t>(sf);
  in.bw = bw;
  in.payload_len = static_cast<std::uint8_t>(payload);
  in.adr = adr;
  return in;
}

TEST(GatewayLoad, TimeOnAirMatchesTheRadioFormula) {
  int cases = 0;
  for (int sf = 5; sf <= 12; ++sf) {
    for (std::uint32_t bw : {125000u, 250000u, 500000u}) {
      for (int payload : {1, 11, 51, 115, 222}) {
        for (bool adr : {false, true}) {
          const auto r = calculate_gateway_load(input(sf, bw, payload, adr));
          const double expected = airtime_ms(sf, bw, payload, adr);
          // The raw number is held to 1e-9 ms, while the text must agree exactly after rounding to
          // three decimals, so a different number format fails even when the time is right.
          EXPECT_NEAR(r.tim, expected, 1e-9) << "sf " << sf << " bw " << bw << " payload " << payload << " adr " << adr;
          char text[32];
          std::snprintf(text, sizeof text, "%.3f", expected);
          EXPECT_EQ(r.toa, text);
          ++cases;
        }
      }
    }
  }
  // 8 spreading factors x 3 bandwidths x 5 payloads x 2 ADR settings. The count fails if an edit
  // to the loops quietly drops part of the grid.
  EXPECT_EQ(cases, 240);
}

// One input with its expected figures, which were worked out beforehand and do not come from
// airtime_ms. The table rows rely on this field order.
struct Worked {
  const char* name;
  GatewayLoadInput in;
  std::uint32_t up_max, up_min, up_rec, down;
  const char* toa;
};

// Takes the input by value, so every row edits its own copy and the shared defaults stay untouched
// for the next row. The edit is a plain function pointer, so its lambda cannot capture anything.
GatewayLoadInput with(GatewayLoadInput in, void (*edit)(GatewayLoadInput&)) {
  edit(in);
  return in;
}

TEST(GatewayLoad, WorkedExamples) {
  const GatewayLoadInput defaults;
  // With 60 s and 8 channels the first row is 60000 / 102.656 = 584.5, cut to 584 for down, and 8
  // x 584.5 = 4675.8, raised to 4676 for up_max; up_rec is half of that. Rounding differs between
  // the figures, so up_max is not simply 8 x down.
  const Worked table[] = {
      {"page defaults", defaults, 4676, 883, 2338, 584, "102.656"},
      {"SF12 with ADR", with(defaults, [](GatewayLoadInput& i) { i.sf = 12; i.adr = true; }), 195, 36, 97, 24, "2465.792"},
      {"edge gateway caps at 500", with(defaults, [](GatewayLoadInput& i) { i.typ = 1; }), 500, 500, 500, 500, "102.656"},
      {"SF12, 1 byte, 16 channels, 84600 s",
       with(defaults, [](GatewayLoadInput& i) { i.sf = 12; i.payload_len = 1; i.channel = 16; i.period = 84600; }), 1635984, 309200,
       817992, 102248, "827.392"},
  };
  for (const auto& w : table) {
    const auto r = calculate_gateway_load(w.in);
    EXPECT_EQ(r.up_max, w.up_max) << w.name;
    EXPECT_EQ(r.up_min, w.up_min) << w.name;
    EXPECT_EQ(r.up_rec, w.up_rec) << w.name;
    EXPECT_EQ(r.down, w.down) << w.name;
    EXPECT_EQ(r.toa, w.toa) << w.name;
  }
  // 1776 - 20 + 36 = 1792 bits over 20 make 90 groups, so 14.25 + 8 + 450 = 472.25 symbols of
  // 0.256 ms.
  EXPECT_EQ(calculate_gateway_load(input(5, 125000, 222)).toa, "120.896");
  // ADR at SF7 divides by 20 instead of 28: 424 / 20 → 22 groups.
  EXPECT_NEAR(calculate_gateway_load(input(7, 125000, 51, true)).tim, 1.024 * (5 * 22 + 20.25), 1e-9);
}

TEST(GatewayLoad, IgnoredFieldsChangeNothing) {
  const auto base = calculate_gateway_load(GatewayLoadInput{});
  // These four fields are accepted but take no part in the figures: a caller who switches the CRC
  // off still gets the airtime with its 16 bits. Making one of them count has to change this test
  // too.
  GatewayLoadInput in;
  in.cr = 4;
  in.crc = false;
  in.explicit_header = false;
  in.lead_code = 12;
  const auto r = calculate_gateway_load(in);
  EXPECT_EQ(r.toa, base.toa);
  EXPECT_EQ(r.up_max, base.up_max);
  EXPECT_EQ(r.down, base.down);
}

TEST(GatewayLoad, InputsThatUsedToWrapGiveFiniteClampedFigures) {
  struct Case {
    const char* name;
    GatewayLoadInput in;
    double tim;
    std::uint32_t down, up_max;
  };
  // With no payload groups 20.25 symbols remain, 12.25 of preamble and 8 fixed. At SF2 that is
  // 0.648 ms, so 60000 / 0.648 = 92592.6 gives down 92592 and eight times as much gives up_max
  // 740741. Where the airtime itself is 0 the counts are 0 too, not infinite.
  const Case cases[] = {
      // 8·0 − 48 + 44 < 0: no payload groups, never 2^32 − 4 of them.
      {"payload 0 at SF12", input(12, 125000, 0), 32.768 * 20.25, 90, 724},
      {"zero bandwidth", input(7, 0, 51), 0, 0, 0},
      {"SF below 3 with ADR: zero divisor", input(2, 125000, 51, true), 0.032 * 20.25, 92592, 740741},
      {"SF 0", input(0, 125000, 51), 0.008 * 20.25, 370370, 2962963},
      {"SF 40: 2^SF taken as 0", input(40, 125000, 51), 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = calculate_gateway_load(c.in);
    EXPECT_TRUE(std::isfinite(r.tim)) << c.name;
    EXPECT_NEAR(r.tim, c.tim, 1e-9) << c.name;
    EXPECT_EQ(r.down, c.down) << c.name;
    EXPECT_EQ(r.up_max, c.up_max) << c.name;
  }
  // 5,000,000 s × 1000 does not fit 32 bits; the product is formed wide.
  GatewayLoadInput longPeriod;
  // In 32 bits the product would wrap to 705032704 ms and give a believable but far too small
  // count.
  longPeriod.period = 5000000;
  EXPECT_EQ(calculate_gateway_load(longPeriod).down, static_cast<std::uint32_t>(5e9 / (1.024 * 100.25)));
  // Saturation at the top of the 32-bit range.
  GatewayLoadInput huge = input(5, 500000, 1);
  huge.period = 4294967295u;
  huge.channel = 255;
  EXPECT_EQ(calculate_gateway_load(huge).up_max, 4294967295u);
}

TEST(GatewayLoad, ReaderTakesTheElevenFieldsAndRefusesOthers) {
  const Json ok = Json::parse(R"({"typ":0,"sf":7,"bw":125000,"period":60,"payload_len":51,"channel":8,"cr":1,
    "adr":false,"crc":true,"explicit_header":true,"lead_code":8})");
  ASSERT_TRUE(std::holds_alternative<GatewayLoadInput>(read_gateway_load_input(ok)));
  const struct {
    const char* key;
    Json value;
    const char* message;
  } bad[] = {
      {"sf", 300, "invalid value: integer `300`, expected u8"},
      {"period", 1.5, "invalid type: floating point `1.5`, expected u32"},
      {"bw", -1, "invalid value: integer `-1`, expected u32"},
      {"adr", "yes", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& b : bad) {
    // Each round starts from a fresh copy of the good object, so the one changed field is the only
    // possible cause of the error. The full message is compared, including the type name it
    // expects.
    Json v = ok;
    v[b.key] = b.value;
    auto r = read_gateway_load_input(v);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << b.key;
    EXPECT_EQ(std::get<std::string>(r), b.message);
  }
  Json missing = ok;
  // No field has a default in the reader, not even one that the calculation ignores.
  missing.erase("lead_code");
  EXPECT_EQ(std::get<std::string>(read_gateway_load_input(missing)), "missing field `lead_code`");
}

TEST(GatewayLoad, CommandAnswersInKeyOrder) {
  belvarin::api::CommandRegistry registry;
  belvarin::api::register_gateway_load_command(registry);
  const auto* row = registry.find("calculate_gateway_load");
  ASSERT_NE(row, nullptr);
  Json args = Json::object();
  args["config"] = Json::parse(R"({"typ":0,"sf":7,"bw":125000,"period":60,"payload_len":51,"channel":8,"cr":1,
    "adr":false,"crc":true,"explicit_header":true,"lead_code":8})");
  const auto result = row->body(belvarin::CommandCall("calculate_gateway_load", args, {}));
  ASSERT_TRUE(result.ok);
  std::string keys;
  for (const auto& [key, value] : result.value.items()) keys += key + " ";
  // This order is not alphabetical, so it holds only while the JSON type keeps keys as they were
  // inserted. The trailing space comes from the loop, which adds one after each key.
  EXPECT_EQ(keys, "up_max up_min up_rec down toa tim ");
  EXPECT_EQ(result.value["up_max"], 4676);
  EXPECT_EQ(result.value["toa"], "102.656");
  EXPECT_NEAR(result.value["tim"].get<double>(), 102.656, 1e-9);
}

}  // namespace
