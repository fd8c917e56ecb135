/*
 * Checks how a command line becomes a serial start-up mode and how a gate built from that mode
 * controls the connection. Parsing yields production, safe-bound with a binding, or invalid. A
 * safe-bound gate then moves from idle through armed to connected by authorising and marking, and
 * revoking returns it to idle. Matching compares a requested port configuration with the bound
 * one, while status and digest report the gate as JSON without naming the port. The last tests let
 * many threads compete for a single transition of one shared gate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "safe_startup/korvanstep_safe_startup.h"

namespace belvarin::safe_startup {
namespace {

using namespace std::string_literals;
using Kind = SafeSerialMode::Kind;

// The values are text because the parser receives text, which lets a case pass something like
// "1.5" or "+". The defaults spell out the same configuration that com3() returns as numbers, so
// the two must change together.
struct HarnessValues {
  std::string path = "COM3";
  std::string baud = "115200";
  std::string data_bits = "8";
  std::string stop_bits = "1";
  std::string parity = "none";
  std::string flow_control = "none";
};

// A complete harness command line; a case overrides only what it is about.
std::vector<std::string> harness(const HarnessValues& v = {}) {
  // Fourteen arguments: the program path, the flag, and six options each followed by its value.
  // The flag and all six options have to be there for a safe-bound result.
  return {"belvarin",
          "--korvanstep-safe-serial-v1",
          "--korvanstep-serial-path", v.path,
          "--korvanstep-serial-baud", v.baud,
          "--korvanstep-serial-data-bits", v.data_bits,
          "--korvanstep-serial-stop-bits", v.stop_bits,
          "--korvanstep-serial-parity", v.parity,
          "--korvanstep-serial-flow-control", v.flow_control};
}

// Works on its own copy and appends at the end, so the original set stays complete and the added
// arguments are the only difference.
std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string>& extra) {
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Removes each argument equal to the given text but no value that follows it, so it suits the flag
// and the program path. For an option with a value there is without_option.
std::vector<std::string> without(std::vector<std::string> args, const std::string& removed) {
  std::erase(args, removed);
  return args;
}

// Removes an option together with its value.
std::vector<std::string> without_option(std::vector<std::string> args, const std::string& option) {
  // Takes out the first occurrence and the argument after it, so the option must not be the last
  // argument. The full harness line shrinks from 14 to 12 arguments. An option that is not found
  // leaves the list as it was.
  const auto at = std::find(args.begin(), args.end(), option);
  if (at != args.end()) args.erase(at, at + 2);
  return args;
}

// The order is port, baud, data bits, stop bits, parity, flow control. It is the expected result
// of the default harness line and the base for the other bindings in these tests.
SafeSerialBinding com3() { return {"COM3", 115200, 8, 1, "none", "none"}; }

// The change is applied to a fresh copy, so an expected binding differs from com3() only in what
// the lambda sets.
SafeSerialBinding com3_with(auto change) {
  SafeSerialBinding binding = com3();
  change(binding);
  return binding;
}

// The binding is filled only in safe-bound rows; production and invalid rows expect none.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  Kind kind;
  std::optional<SafeSerialBinding> binding;
};

// One argument beginning with the exact prefix is enough to leave production. From there the
// result is safe-bound only if the flag and the six options each occur once with acceptable
// values, and otherwise invalid. There is no fallback to production: the flag alone or the options
// alone are both invalid. Unrelated arguments are skipped without being taken as options with
// values, so a harness option straight after "--log-file" still counts.
TEST(SafeStartArgs, ClassifiesHarnessCommandLines) {
  // Still holds the program path. One row uses it as it is, and another strips the path and puts
  // the flag first, to show that the first argument is scanned too.
  const std::vector<std::string> options_only = without(harness(), "--korvanstep-safe-serial-v1");
  // The other five options with their values, so that a row can place the path option itself, for
  // instance with no value behind it.
  const std::vector<std::string> rest_after_path = {"--korvanstep-serial-baud", "115200",
                                                    "--korvanstep-serial-data-bits", "8",
                                                    "--korvanstep-serial-stop-bits", "1",
                                                    "--korvanstep-serial-parity", "none",
                                                    "--korvanstep-serial-flow-control", "none"};

  // Numbers are decimal with at most one plus sign, and leading zeros are allowed: "+115200" gives
  // 115200 and "0009600" gives 9600. Baud runs from 1 to 4294967295, so 4294967296 is refused.
  // Data bits must be checked before they are narrowed: 264 cut to 8 bits would be 264 - 256 = 8
  // and would pass. Parity and flow control are lower-cased, but the path keeps its spaces and
  // letter case. A value may begin with one dash but not with two.
  const ParseCase cases[] = {
      // production: nothing begins with the exact prefix
      {"empty argument list", {}, Kind::Production, std::nullopt},
      {"program path only", {"belvarin"}, Kind::Production, std::nullopt},
      {"unrelated arguments", {"belvarin", "--verbose", "korvanstep", "COM3"}, Kind::Production, std::nullopt},
      {"prefix without its final dash", {"belvarin", "--korvanstep", "x"}, Kind::Production, std::nullopt},
      {"single leading dash",
       {"belvarin", "-korvanstep-safe-serial-v1", "-korvanstep-serial-path", "COM3"}, Kind::Production,
       std::nullopt},

      // safe-bound
      {"complete set", harness(), Kind::SafeBound, com3()},
      {"any order, mixed with other arguments",
       {"belvarin", "--verbose", "--korvanstep-serial-flow-control", "none", "file.cfg",
        "--korvanstep-serial-stop-bits", "1", "--korvanstep-serial-parity", "none", "-x",
        "--korvanstep-serial-data-bits", "8", "--korvanstep-safe-serial-v1", "--korvanstep-serial-baud", "115200",
        "--korvanstep-serial-path", "COM3", "--trailing"},
       Kind::SafeBound, com3()},
      {"harness option where another option's value would be",
       plus({"belvarin", "--korvanstep-safe-serial-v1", "--log-file", "--korvanstep-serial-path", "COM3"},
            rest_after_path),
       Kind::SafeBound, com3()},
      {"scan includes the program path", plus({"--korvanstep-safe-serial-v1"}, without(options_only, "belvarin")),
       Kind::SafeBound, com3()},
      {"baud with plus sign", harness({.baud = "+115200"}), Kind::SafeBound, com3()},
      {"baud at the 32-bit limit", harness({.baud = "4294967295"}), Kind::SafeBound,
       com3_with([](auto& b) { b.baud = 4294967295u; })},
      {"baud with leading zeros", harness({.baud = "0009600"}), Kind::SafeBound,
       com3_with([](auto& b) { b.baud = 9600; })},
      {"data bits with leading zero", harness({.data_bits = "08"}), Kind::SafeBound, com3()},
      {"data bits lower bound", harness({.data_bits = "5"}), Kind::SafeBound,
       com3_with([](auto& b) { b.data_bits = 5; })},
      {"two stop bits", harness({.stop_bits = "+2"}), Kind::SafeBound, com3_with([](auto& b) { b.stop_bits = 2; })},
      {"parity lower-cased", harness({.parity = "ODD"}), Kind::SafeBound,
       com3_with([](auto& b) { b.parity = "odd"; })},
      {"parity mixed case", harness({.parity = "eVeN"}), Kind::SafeBound,
       com3_with([](auto& b) { b.parity = "even"; })},
      {"flow control lower-cased", harness({.flow_control = "NONE"}), Kind::SafeBound, com3()},
      {"path kept with its spaces", harness({.path = "  COM3 "}), Kind::SafeBound,
       com3_with([](auto& b) { b.port = "  COM3 "; })},
      {"path kept with Unicode spaces", harness({.path = "\u00a0/dev/ttyS0\u3000"}), Kind::SafeBound,
       com3_with([](auto& b) { b.port = "\u00a0/dev/ttyS0\u3000"; })},
      {"path kept in its letter case", harness({.path = "com3"}), Kind::SafeBound,
       com3_with([](auto& b) { b.port = "com3"; })},
      {"path of a single dash", harness({.path = "-"}), Kind::SafeBound, com3_with([](auto& b) { b.port = "-"; })},
      {"path that is not valid UTF-8", harness({.path = "\xff"}), Kind::SafeBound,
       com3_with([](auto& b) { b.port = "\xff"; })},

      // invalid: the set itself is wrong
      {"flag alone", {"belvarin", "--korvanstep-safe-serial-v1"}, Kind::Invalid, std::nullopt},
      {"options without the flag", options_only, Kind::Invalid, std::nullopt},
      {"flag twice", plus(harness(), {"--korvanstep-safe-serial-v1"}), Kind::Invalid, std::nullopt},
      {"option twice with equal values", plus(harness(), {"--korvanstep-serial-path", "COM3"}), Kind::Invalid,
       std::nullopt},
      {"option twice with different values", plus(harness(), {"--korvanstep-serial-parity", "odd"}), Kind::Invalid,
       std::nullopt},
      {"one option missing", without_option(harness(), "--korvanstep-serial-parity"), Kind::Invalid, std::nullopt},
      {"baud as the last argument",
       {"belvarin", "--korvanstep-safe-serial-v1", "--korvanstep-serial-path", "COM3",
        "--korvanstep-serial-data-bits", "8", "--korvanstep-serial-stop-bits", "1", "--korvanstep-serial-parity",
        "none", "--korvanstep-serial-flow-control", "none", "--korvanstep-serial-baud"},
       Kind::Invalid, std::nullopt},
      {"path followed directly by another option",
       plus({"belvarin", "--korvanstep-safe-serial-v1", "--korvanstep-serial-path"}, rest_after_path),
       Kind::Invalid, std::nullopt},
      {"value beginning with a double dash", harness({.path = "--dev"}), Kind::Invalid, std::nullopt},
      {"option joined with its value", plus(harness(), {"--korvanstep-serial-path=COM3"}), Kind::Invalid,
       std::nullopt},
      {"bare prefix", plus(harness(), {"--korvanstep-"}), Kind::Invalid, std::nullopt},
      {"unknown harness option", plus(harness(), {"--korvanstep-serial-timeout", "100"}), Kind::Invalid,
       std::nullopt},

      // invalid: a value is out of its rule
      {"baud zero", harness({.baud = "0"}), Kind::Invalid, std::nullopt},
      {"baud negative", harness({.baud = "-9600"}), Kind::Invalid, std::nullopt},
      {"baud with leading space", harness({.baud = " 9600"}), Kind::Invalid, std::nullopt},
      {"baud with trailing space", harness({.baud = "9600 "}), Kind::Invalid, std::nullopt},
      {"baud in exponent form", harness({.baud = "9.6e3"}), Kind::Invalid, std::nullopt},
      {"baud past 32 bits", harness({.baud = "4294967296"}), Kind::Invalid, std::nullopt},
      {"baud plus sign only", harness({.baud = "+"}), Kind::Invalid, std::nullopt},
      {"baud with two plus signs", harness({.baud = "++9600"}), Kind::Invalid, std::nullopt},
      {"baud in hexadecimal", harness({.baud = "0x2580"}), Kind::Invalid, std::nullopt},
      {"baud empty", harness({.baud = ""}), Kind::Invalid, std::nullopt},
      {"data bits 4", harness({.data_bits = "4"}), Kind::Invalid, std::nullopt},
      {"data bits 9", harness({.data_bits = "9"}), Kind::Invalid, std::nullopt},
      {"data bits past 8 bits", harness({.data_bits = "256"}), Kind::Invalid, std::nullopt},
      {"data bits wrapping to 8", harness({.data_bits = "264"}), Kind::Invalid, std::nullopt},
      {"stop bits 1.5", harness({.stop_bits = "1.5"}), Kind::Invalid, std::nullopt},
      {"stop bits 0", harness({.stop_bits = "0"}), Kind::Invalid, std::nullopt},
      {"stop bits 3", harness({.stop_bits = "3"}), Kind::Invalid, std::nullopt},
      {"parity mark", harness({.parity = "mark"}), Kind::Invalid, std::nullopt},
      {"parity space", harness({.parity = "space"}), Kind::Invalid, std::nullopt},
      {"flow control hardware", harness({.flow_control = "hardware"}), Kind::Invalid, std::nullopt},
      {"flow control empty", harness({.flow_control = ""}), Kind::Invalid, std::nullopt},
      {"path of spaces only", harness({.path = "   "}), Kind::Invalid, std::nullopt},
      {"path empty", harness({.path = ""}), Kind::Invalid, std::nullopt},
      {"path of Unicode white space only", harness({.path = "\t\u2028\u3000\u00a0"}), Kind::Invalid, std::nullopt},
      {"path with a NUL", harness({.path = "COM3\0"s}), Kind::Invalid, std::nullopt},
  };

  for (const ParseCase& c : cases) {
    // Adds the row's name to each failure below, since all rows share the same two checks.
    SCOPED_TRACE(c.name);
    const SafeSerialMode mode = parse_safe_start_args(c.args);
    EXPECT_EQ(mode.kind, c.kind);
    // Compares the optional as a whole. An invalid row therefore also fails if the parser leaves a
    // partly filled binding behind.
    EXPECT_EQ(mode.binding, c.binding);
  }
}

// The path trim must know every White_Space code point, and only those.
TEST(SafeStartArgs, PathTrimUsesUnicodeWhiteSpace) {
  // The 25 code points that Unicode gives the White_Space property. Several take two or three
  // bytes in UTF-8, so the trim has to work on code points and not on single bytes.
  const char* const white_space[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
                                     "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                     "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                     "\u2029", "\u202f", "\u205f", "\u3000"};
  for (const char* ws : white_space) {
    // Prints the character in a readable form; the raw text would be invisible in the test output.
    SCOPED_TRACE(testing::PrintToString(std::string(ws)));
    // Alone, the character trims to nothing and the path counts as empty. Around a real name it
    // does no harm, because the trim only decides whether anything is left.
    EXPECT_EQ(parse_safe_start_args(harness({.path = ws})).kind, Kind::Invalid);
    EXPECT_EQ(parse_safe_start_args(harness({.path = ws + "COM3"s + ws})).kind, Kind::SafeBound);
  }
  // Look-alikes that are not white space: zero-width space, Mongolian vowel
  // separator, byte-order mark, soft hyphen.
  for (const char* other : {"\u200b", "\u180e", "\ufeff", "\u00ad"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(other)));
    const SafeSerialMode mode = parse_safe_start_args(harness({.path = other}));
    // Stops the test here if there is no binding, because the next line reads through the
    // optional.
    ASSERT_EQ(mode.kind, Kind::SafeBound);
    // The character counts as content, so it is a complete path by itself and is kept unchanged.
    EXPECT_EQ(mode.binding->port, other);
  }
}

// Builds the mode directly, without the parser, so that gate tests can also use bindings the
// parser is not asked to produce.
SafeSerialMode safe_bound(SafeSerialBinding binding = com3()) { return {Kind::SafeBound, std::move(binding)}; }
// Neither this mode nor the invalid one carries a binding, which is why a gate built from them has
// nothing to authorise.
SafeSerialMode production() { return {Kind::Production, std::nullopt}; }
SafeSerialMode invalid() { return {Kind::Invalid, std::nullopt}; }

// The two refusals are told apart by their text: this one means the mode has no binding to give,
// the next that the binding has already been given out. The tests compare the whole message.
constexpr const char* kUnavailable = "Korvanstep safe serial binding is unavailable";
constexpr const char* kAlreadyArmed = "Korvanstep safe serial connection is already armed or connected";

// Follows one gate through its full cycle and tries the calls that do not fit at each state. A
// refused call must leave the state as it was, so the state is read again after each one.
TEST(SafeSerialGate, SafeBoundWalksIdleArmedConnectedAndBack) {
  KorvanstepSerialStartup gate(safe_bound());
  EXPECT_EQ(safe_serial_state(gate), SafeSerialConnection::Idle);

  // Revoking while idle is harmless; marking needs an authorisation first.
  revoke_safe_binding(gate);
  EXPECT_EQ(safe_serial_state(gate), SafeSerialConnection::Idle);
  // The answer is false because the gate has not been armed, and the call must not arm it as a
  // side effect.
  EXPECT_FALSE(mark_safe_binding_connected(gate));
  EXPECT_EQ(safe_serial_state(gate), SafeSerialConnection::Idle);

  // Success hands the caller the binding to open and arms the gate in the same call.
  const auto authorised = authorize_safe_binding(gate);
  ASSERT_TRUE(authorised.ok());
  EXPECT_EQ(*authorised, com3());
  EXPECT_EQ(safe_serial_state(gate), SafeSerialConnection::Armed);

  // A second request while armed gets an error, not another copy of the binding. Otherwise two
  // callers could each believe the connection was theirs to open.
  const auto again = authorize_safe_binding(gate);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kAlreadyArmed);
  EXPECT_EQ(safe_serial_state(gate), SafeSerialConnection::Armed);

  // Marking uses up the authorisation: it succeeds once, and only from the armed state.
  EXPECT_TRUE(mark_safe_binding_connected(gate));
  EXPECT_EQ(safe_serial_state(gate), SafeSerialConnection::Connected);

  // One authorisation opens one connection: neither a second mark nor a
  // second authorisation moves a connected gate.
  EXPECT_FALSE(mark_safe_binding_connected(gate));
  const auto while_connected = authorize_safe_binding(gate);
  ASSERT_FALSE(while_connected.ok());
  EXPECT_EQ(while_connected.error(), kAlreadyArmed);
  EXPECT_EQ(safe_serial_state(gate), SafeSerialConnection::Connected);

  // Revoking ends a connection as well as an unused authorisation, so the same call fits both
  // closing and giving up.
  revoke_safe_binding(gate);
  EXPECT_EQ(safe_serial_state(gate), SafeSerialConnection::Idle);

  // Revoking an armed gate also returns it to idle, and a fresh cycle works.
  ASSERT_TRUE(authorize_safe_binding(gate).ok());
  revoke_safe_binding(gate);
  EXPECT_EQ(safe_serial_state(gate), SafeSerialConnection::Idle);
  // The authorisation granted before the revoke is spent, so a late mark cannot connect.
  EXPECT_FALSE(mark_safe_binding_connected(gate));
}

// Without a binding both modes refuse to authorise and stay idle. They differ only in the answer
// to marking: production returns true because the gate does not restrict it, invalid returns
// false.
TEST(SafeSerialGate, ProductionAndInvalidNeverArm) {
  struct Case {
    const char* name;
    SafeSerialMode mode;
    // What marking should return in this mode. True does not mean the state changes; it remains
    // idle in both rows.
    bool mark_answer;
  };
  const Case cases[] = {{"production", production(), true}, {"invalid", invalid(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new gate for each row, so no state carries over.
    KorvanstepSerialStartup gate(c.mode);
    const auto authorised = authorize_safe_binding(gate);
    ASSERT_FALSE(authorised.ok());
    EXPECT_EQ(authorised.error(), kUnavailable);
    EXPECT_EQ(safe_serial_state(gate), SafeSerialConnection::Idle);

    EXPECT_EQ(mark_safe_binding_connected(gate), c.mark_answer);
    EXPECT_EQ(safe_serial_state(gate), SafeSerialConnection::Idle);

    // Revoking must be harmless even though nothing was ever authorised.
    revoke_safe_binding(gate);
    EXPECT_EQ(safe_serial_state(gate), SafeSerialConnection::Idle);
  }
}

// A request matches only if port, baud, data bits, stop bits and parity all equal the bound
// values. The port is compared byte for byte, with no trimming or change of case.
TEST(SafeBindingMatches, NeedsEveryFieldExactly) {
  struct Case {
    const char* name;
    std::string port;
    std::uint32_t baud;
    std::uint8_t data_bits;
    std::uint8_t stop_bits;
    // Parity is asked for as a number but bound as a word: 0 goes with "none", 1 with "odd" and 2
    // with "even". Code 3 matches nothing here.
    std::uint8_t parity_code;
    bool expected;
  };
  // The first row is the bound configuration and each later row changes a single value, so a
  // failing row points at the comparison that is wrong.
  const Case cases[] = {
      {"exact", "COM3", 115200, 8, 1, 0, true},
      {"port in another letter case", "com3", 115200, 8, 1, 0, false},
      {"port with a trailing space", "COM3 ", 115200, 8, 1, 0, false},
      {"port prefix", "COM", 115200, 8, 1, 0, false},
      {"other baud", "COM3", 9600, 8, 1, 0, false},
      {"other data bits", "COM3", 115200, 7, 1, 0, false},
      {"other stop bits", "COM3", 115200, 8, 2, 0, false},
      {"parity odd", "COM3", 115200, 8, 1, 1, false},
      {"parity even", "COM3", 115200, 8, 1, 2, false},
      {"parity code 3", "COM3", 115200, 8, 1, 3, false},
  };
  // This gate is still idle during the loop, so a match does not depend on an authorisation.
  KorvanstepSerialStartup gate(safe_bound());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safe_binding_matches(gate, c.port, c.baud, c.data_bits, c.stop_bits, c.parity_code), c.expected);
  }

  // The match is about the configuration only, not about the state.
  ASSERT_TRUE(authorize_safe_binding(gate).ok());
  ASSERT_TRUE(mark_safe_binding_connected(gate));
  EXPECT_TRUE(safe_binding_matches(gate, "COM3", 115200, 8, 1, 0));
}

// Shows that the parity code is compared with the bound word and not with a fixed 0: with "even"
// bound, code 2 matches and code 0 no longer does.
TEST(SafeBindingMatches, FollowsTheBoundParityAndFlowControl) {
  KorvanstepSerialStartup even(safe_bound(com3_with([](auto& b) { b.parity = "even"; })));
  EXPECT_TRUE(safe_binding_matches(even, "COM3", 115200, 8, 1, 2));
  EXPECT_FALSE(safe_binding_matches(even, "COM3", 115200, 8, 1, 0));

  KorvanstepSerialStartup odd(safe_bound(com3_with([](auto& b) { b.parity = "odd"; })));
  EXPECT_TRUE(safe_binding_matches(odd, "COM3", 115200, 8, 1, 1));

  // The request has no flow control of its own, so the bound value decides. Anything but "none"
  // here prevents a match even though the other five values agree.
  KorvanstepSerialStartup hardware_flow(safe_bound(com3_with([](auto& b) { b.flow_control = "rts-cts"; })));
  EXPECT_FALSE(safe_binding_matches(hardware_flow, "COM3", 115200, 8, 1, 0));
}

// The values are those that would match com3(), so the false answer comes from the mode alone.
TEST(SafeBindingMatches, FalseOutsideSafeBoundMode) {
  KorvanstepSerialStartup prod(production());
  KorvanstepSerialStartup inval(invalid());
  EXPECT_FALSE(safe_binding_matches(prod, "COM3", 115200, 8, 1, 0));
  EXPECT_FALSE(safe_binding_matches(inval, "COM3", 115200, 8, 1, 0));
}

// The digest of com3(), shared by the status test and the known-answer test. It covers the exact
// text that is hashed, so a change to the order, names or number format of the binding breaks
// both.
constexpr const char* kCom3Digest = "sha256:4527316d7b723ac92e3b711d88bce1dc44be3a4b4ddb934faf6201daae97d373";

// The whole text is compared, which fixes the member order and the types as well as the values.
// Without a binding its members are still present, as null, so a reader finds the same set of
// members in each mode.
TEST(SafeStartStatus, ProductionPermitsEverythingAndCarriesNoBinding) {
  KorvanstepSerialStartup gate(production());
  EXPECT_EQ(safe_start_status(gate).dump(),
            R"({"apiVersion":"korvanstep-safe-serial-v1","mode":"production","autoDetect":"permitted",)"
            R"("connection":"not-applicable","scanAllowed":true,"serialIoAllowed":true,"bindingDigest":null,)"
            R"("baud":null,"dataBits":null,"stopBits":null,"parity":null,"flowControl":null})");
}

// The binding members are null just as in production, so a reader has to tell the two apart by the
// mode and the two permissions.
TEST(SafeStartStatus, InvalidBlocksEverything) {
  KorvanstepSerialStartup gate(invalid());
  EXPECT_EQ(safe_start_status(gate).dump(),
            R"({"apiVersion":"korvanstep-safe-serial-v1","mode":"invalid","autoDetect":"blocked",)"
            R"("connection":"blocked","scanAllowed":false,"serialIoAllowed":false,"bindingDigest":null,)"
            R"("baud":null,"dataBits":null,"stopBits":null,"parity":null,"flowControl":null})");
}

// Only the connection word and serialIoAllowed change over the cycle. Serial input and output is
// allowed only while connected, not yet when armed, and scanning stays blocked throughout. The
// port shows up only through the digest.
TEST(SafeStartStatus, SafeBoundFollowsTheConnectionAndHidesThePort) {
  KorvanstepSerialStartup gate(safe_bound());
  // Builds the expected text from the two parts that vary. The digest and the settings are fixed,
  // so they must be reported while idle too.
  const auto expected = [](const std::string& connection, bool io) {
    return R"({"apiVersion":"korvanstep-safe-serial-v1","mode":"safe-bound","autoDetect":"blocked","connection":")" +
           connection + R"(","scanAllowed":false,"serialIoAllowed":)" + (io ? "true" : "false") +
           R"(,"bindingDigest":")" + kCom3Digest +
           R"(","baud":115200,"dataBits":8,"stopBits":1,"parity":"none","flowControl":"none"})";
  };

  EXPECT_EQ(safe_start_status(gate).dump(), expected("idle", false));
  ASSERT_TRUE(authorize_safe_binding(gate).ok());
  EXPECT_EQ(safe_start_status(gate).dump(), expected("armed", false));
  ASSERT_TRUE(mark_safe_binding_connected(gate));
  EXPECT_EQ(safe_start_status(gate).dump(), expected("connected", true));
  // After the revoke the text equals the first one, so the status keeps no trace of the earlier
  // connection.
  revoke_safe_binding(gate);
  EXPECT_EQ(safe_start_status(gate).dump(), expected("idle", false));
}

// Fixed answers catch a change that affects all digests alike, which comparing digests with each
// other would not show.
TEST(SafeBindingDigest, KnownAnswers) {
  EXPECT_EQ(binding_digest(com3()), kCom3Digest);
  // Leading space kept, widest baud, smallest data bits: numbers unpadded,
  // the port byte for byte.
  EXPECT_EQ(binding_digest({" /dev/ttyUSB0", 4294967295u, 5, 2, "even", "none"}),
            "sha256:a52f617ca3f932efdbeb6beca9e4185189f0d42ee76f724290503cec3c6e8510");
}

// Each variant changes one field, and the port changes twice, once only in letter case. Every
// digest is compared with all earlier ones, so the variants must differ from each other too: 1 + 2
// + ... + 7 = 28 comparisons.
TEST(SafeBindingDigest, ChangesWithEveryField) {
  const std::vector<SafeSerialBinding> variants = {
      com3_with([](auto& b) { b.port = "COM4"; }),
      com3_with([](auto& b) { b.port = "com3"; }),
      com3_with([](auto& b) { b.baud = 115201; }),
      com3_with([](auto& b) { b.data_bits = 7; }),
      com3_with([](auto& b) { b.stop_bits = 2; }),
      com3_with([](auto& b) { b.parity = "odd"; }),
      com3_with([](auto& b) { b.flow_control = "rts-cts"; }),
  };
  std::vector<std::string> seen = {binding_digest(com3())};
  for (const SafeSerialBinding& variant : variants) {
    const std::string digest = binding_digest(variant);
    // The prefix has 7 characters and a SHA-256 value takes 64 hexadecimal digits, 71 in all.
    EXPECT_EQ(digest.size(), std::string("sha256:").size() + 64);
    for (const std::string& earlier : seen) EXPECT_NE(digest, earlier) << binding_to_json(variant).dump();
    seen.push_back(digest);
  }
}

// The expected order is not alphabetical, so the JSON type has to keep the order of insertion. The
// largest baud checks that the number is written unsigned, and the leading space that the port is
// not trimmed.
TEST(SafeBindingJson, MembersInOrder) {
  EXPECT_EQ(binding_to_json({" COM3", 4294967295u, 5, 2, "even", "none"}).dump(),
            R"({"port":" COM3","baud":4294967295,"dataBits":5,"stopBits":2,"parity":"even","flowControl":"none"})");
}

// Sixteen threads try to mark the same armed gate at once. Checking for armed and changing to
// connected must be one indivisible step; if they were separate, two threads could both see armed
// and both win.
TEST(SafeSerialGateRace, ExactlyOneConnectWinsTheAuthorisation) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 20;
  KorvanstepSerialStartup gate(safe_bound());
  for (int round = 0; round < kRounds; ++round) {
    // Brings the gate back from the previous round's connected state. In the first round it is
    // already idle and nothing changes.
    revoke_safe_binding(gate);
    ASSERT_TRUE(authorize_safe_binding(gate).ok());

    // Holds the threads until all sixteen have started, so the calls really overlap. A latch can
    // be used only once, hence a new one per round.
    std::latch start(kThreads);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Capturing the round's latch and counter by reference works because all threads are joined
      // before the round ends.
      threads.emplace_back([&] {
        start.arrive_and_wait();
        if (mark_safe_binding_connected(gate)) ++winners;
      });
    }
    // The joins come before the assertions: a failing ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the process.
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
    ASSERT_EQ(safe_serial_state(gate), SafeSerialConnection::Connected);
  }
}

// The same race one step earlier: all threads ask for the authorisation of an idle gate, and one
// of them may get it.
TEST(SafeSerialGateRace, ExactlyOneAuthorisationArmsTheGate) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 20;
  KorvanstepSerialStartup gate(safe_bound());
  for (int round = 0; round < kRounds; ++round) {
    revoke_safe_binding(gate);

    std::latch start(kThreads);
    std::atomic<int> granted{0};
    // Counts only refusals with the expected message. Together with the single grant they must
    // account for all threads, 1 + 15 = 16, so a refusal for another reason shows up as a
    // shortfall.
    std::atomic<int> refused_as_armed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        const auto result = authorize_safe_binding(gate);
        if (result.ok()) {
          ++granted;
        } else if (result.error() == kAlreadyArmed) {
          ++refused_as_armed;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(granted.load(), 1) << "round " << round;
    ASSERT_EQ(refused_as_armed.load(), kThreads - 1) << "round " << round;
    // The refused requests must not disturb the grant: the gate is still armed after all of them.
    ASSERT_EQ(safe_serial_state(gate), SafeSerialConnection::Armed);
  }
}

}  // namespace
}  // namespace belvarin::safe_startup
