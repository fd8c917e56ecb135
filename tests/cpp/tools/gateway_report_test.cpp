// The text rules of the gateway console query: cleaning, markers, the strict
// report parse, prompt classification and the credential check.
#include <gtest/gtest.h>

#include "tools/gateway_report.h"
#include "tools/gateway_session.h"

namespace belvarin::tools {
namespace {

// A fixed nonce makes the markers predictable. It has the length and alphabet of a generated one
// but not its version digit (position 12 is c), so the functions given it here must treat it as
// plain text.
const std::string kNonce = "0123456789abcdef0123456789abcdef";

// Errors are compared as full translation keys, for instance
// desktop.gatewayAddress.errors.noCommand, not as readable text.
std::string err(const char* key) { return std::string("desktop.gatewayAddress.errors.") + key; }

// Parses a block that should be accepted and returns it as JSON, so the tests compare the
// serialised form. It uses EXPECT because ASSERT cannot be used in a function that returns a
// value; a refused block is reported with its error and yields a null JSON value.
Json parse_ok(const std::string& block) {
  auto r = parse_gateway_report(block);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? to_json(*r) : Json();
}

TEST(GatewayText, CleaningDropsEscapesAppliesBackspaceAndTurnsCrIntoLf) {
  // Some literals are split in two because a hex escape in C++ takes every hex digit that follows:
  // without the split, the c after \xff would become part of the escape.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\r\nb", "a\n\nb"},
      {"\x1b[1;32mroot@gw\x1b[0m:~# ", "root@gw:~# "},
      {"roo\x08\x08ot", "rot"},
      {"\x08start", "start"},
      {"\xc3\xa9\x08x", "x"},              // backspace removes a whole character
      {"a\x1b" "7b", "ab"},                // ESC and one other character dropped
      {"a\x1b[?25hb", "ab"},               // parameters up to the final byte dropped
      {"ab\xff" "c", "ab\xef\xbf\xbd" "c"},  // invalid UTF-8 becomes U+FFFD
      {"Tab\tkept\x01", "Tab\tkept\x01"},
      {"MiXeD  ", "MiXeD  "},
  };
  // Backspaces act in order on the text built so far: roo loses two characters to leave r, then ot
  // makes rot. One at the very start has nothing to remove and simply vanishes. Tabs, other
  // control characters, letter case and trailing blanks survive, so callers must deal with those
  // themselves.
  for (const auto& c : cases) EXPECT_EQ(clean_console_text(c.in), c.out) << c.in;
}

TEST(GatewayText, MarkedBlockNeedsWholeMarkerLinesOfThisNonce) {
  const std::string b = "KX_BEGIN_" + kNonce, e = "KX_END_" + kNonce;
  struct Case {
    // The console echoes what is typed, so a reply can hold the marker text inside a command line
    // as well as on a line of its own. Only the second kind counts, compared after escape
    // sequences are removed.
    std::string reply;
    // No value means that no complete block was found; an empty string means that both markers
    // came with nothing between them. The two must not be confused.
    std::optional<std::string> block;
  } cases[] = {
      {"echo " + b + "\n\n" + b + "\neth0|wired|up|10.0.0.2/24\n  KX_MEM|10|5 \n" + e + "\n# ",
       "eth0|wired|up|10.0.0.2/24\nKX_MEM|10|5"},
      {b + "\r\nx\r\n" + e + "\r\n", "\nx\n"},  // CR LF is two line ends
      {b + "\nold\n" + b + "\nnew\n\n" + e + "\n", "new\n"},  // a later begin starts afresh; empty lines kept
      {b + "\nline\n", std::nullopt},                           // no end yet
      {"printf '%s\\n' '" + e + "'\n" + b + "\nx\n", std::nullopt},  // the echo of the script never matches
      {"\x1b[32m" + b + "\x1b[0m\nx\n\x1b[1m" + e + "\x1b[0m\n", "x"},
      {"KX_BEGIN_ffffffffffffffffffffffffffffffff\nx\nKX_END_ffffffffffffffffffffffffffffffff\n", std::nullopt},
      {b + "\n" + e, ""},
  };
  // Lines inside the block are trimmed and joined by single line feeds with none at the end. The
  // CR LF reply therefore yields an empty line, x and another empty line, which reads as LF x LF.
  for (const auto& c : cases) EXPECT_EQ(extract_marked_block(c.reply, kNonce), c.block) << c.reply;
}

TEST(GatewayText, ScriptCarriesTheNonceInItsMarkersAndHasNoCarriageReturn) {
  const std::string script = gateway_inventory_script(kNonce);
  // A pinned line count: adding or removing a script line has to change this figure as well.
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 46);
  // A terminal in its usual mode takes a carriage return as Enter, so one in the script would end
  // a line early.
  EXPECT_EQ(script.find('\r'), std::string::npos);
  // The quotes around the here-document delimiter stop the outer shell from expanding anything in
  // the body, so the inner sh receives the script exactly as written.
  EXPECT_EQ(script.substr(0, script.find('\n')), "sh <<'KX_SCRIPT_" + kNonce + "'");
  // The line feed printed first puts the begin marker at the start of a line even if the cursor
  // stands after other output. In the script both markers sit between quotes after printf, so the
  // echo of these lines is never a whole marker line.
  EXPECT_NE(script.find("printf '\\n%s\\n' 'KX_BEGIN_" + kNonce + "'\n"), std::string::npos);
  EXPECT_NE(script.find("printf '%s\\n' 'KX_END_" + kNonce + "'\n"), std::string::npos);
  // The closing delimiter must stand alone on its line and be followed by a line feed, or the
  // shell would go on waiting for the end of the here-document.
  EXPECT_TRUE(script.ends_with("\nKX_SCRIPT_" + kNonce + "\n"));
}

TEST(GatewayText, NonceIsAFreshVersionFourUuidInLowerHex) {
  const std::string a = make_gateway_nonce(), b = make_gateway_nonce();
  EXPECT_NE(a, b);
  for (const auto& n : {a, b}) {
    ASSERT_EQ(n.size(), 32u);
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos);
    // In the 32 digits without hyphens, position 12 is the version and position 16 the variant,
    // whose top two bits are 10: that leaves 8, 9, a or b.
    EXPECT_EQ(n[12], '4');
    EXPECT_NE(std::string("89ab").find(n[16]), std::string::npos);
  }
}

TEST(GatewayReport, InterfacesKeepOnlyUsableAddressesInFirstSeenOrder) {
  const Json r = parse_ok(
      "eth2|wired|up|192.168.1.5/24\n"
      "eth2|wireless|down|192.168.1.6\n"  // kind and status stay those of the first line
      "eth2|wired|up|192.168.1.5/24\n"    // a repeated address adds nothing
      "eth10|wired|up|127.0.0.1/8\n"
      "eth10|wired|up|0.0.0.0\n"
      "eth10|wired|up|239.255.255.250\n"
      "eth10|wired|up|169.254.1.1/16\n"
      "eth10|wired|up|255.255.255.255\n"
      "lo0|wired||\n"
      "w-1|wireless|dormant|192.168.01.1\n"  // leading zero
      "w-1|wireless|dormant|10.0.0.1/33\n"
      "w-1|wireless|dormant|10.0.0.2/\n"
      "w-1|wireless|dormant|10.0.0.3/8/8\n"
      "w-1|wireless|dormant|10.0.0.4/+8\n"
      "w-1|wireless|dormant|10.0.0.256\n"
      "w-1|wireless|dormant|1.2.3\n"
      "bad|Wired|up|10.1.1.1\n"
      "sp ace|wired|up|10.1.1.2\n"
      "caf\xc3\xa9|wired|up|10.1.1.3\n"
      "five|wired|up|10.1.1.4|x\n");
  // First-seen order applies to the addresses within an interface. The interfaces themselves come
  // sorted by name as text, which puts eth10 before eth2 although eth2 was reported first. An
  // interface without a usable address is still listed.
  EXPECT_EQ(r["interfaces"].dump(),
            R"([{"name":"eth10","kind":"wired","status":"up","addresses":["169.254.1.1","255.255.255.255"]},)"
            R"({"name":"eth2","kind":"wired","status":"up","addresses":["192.168.1.5","192.168.1.6"]},)"
            R"({"name":"lo0","kind":"wired","status":"","addresses":[]},)"
            R"({"name":"w-1","kind":"wireless","status":"dormant","addresses":["10.0.0.4"]}])");
}

TEST(GatewayReport, FiguresFollowTheStrictLineRules) {
  // Expected values are the dumped JSON, so null (no figure) and [] (no entries) are told apart,
  // and load averages show as floating point even when they were sent as whole numbers.
  struct Case {
    std::string lines;
    std::string memory, uptime, load, storage;
  } cases[] = {
      {"KX_MEM|1000|400\nKX_UPTIME|+93784\nKX_LOAD|0.08|1.5|2\nKX_DISK|/|100|40\nKX_DISK|/overlay|100|40",
       "1000/400", "93784", "[0.08,1.5,2.0]",
       R"([{"mount":"/","total_kib":100,"used_kib":40,"available_kib":null,"used_percent":40},)"
       R"({"mount":"/overlay","total_kib":100,"used_kib":40,"available_kib":null,"used_percent":40}])"},
      {"KX_MEM|1000|1001\nKX_UPTIME|abc\nKX_LOAD|0.1|-0.5|1\nKX_DISK|/|0|0", "null/null", "null", "[]", "[]"},
      {"KX_MEM|0|0\nKX_LOAD|nan|1|1\nKX_DISK|data|10|1\nKX_DISK|/d|10|11", "null/null", "null", "[]", "[]"},
      {"KX_MEM|10|5\nKX_MEM|10|11\nKX_UPTIME|5\nKX_UPTIME|x\nKX_LOAD|1|2|3\nKX_LOAD|1|2", "10/5", "null",
       "[1.0,2.0,3.0]", "[]"},
      {"KX_DISK|/|10|5\nKX_DISK|/|20|5\nKX_DISK|/mnt/sd|30|6", "null/null", "null", "[]",
       R"([{"mount":"/","total_kib":10,"used_kib":5,"available_kib":null,"used_percent":50},)"
       R"({"mount":"/mnt/sd","total_kib":30,"used_kib":6,"available_kib":null,"used_percent":20}])"},
      {"KX_LOAD|inf|1|1\nKX_UPTIME|18446744073709551616\nKX_MEM|+10|+10", "10/10", "null", "[]", "[]"},
  };
  for (const auto& c : cases) {
    // The interface line is there because a report without one fails as a whole, which would hide
    // the figure under test.
    const Json r = parse_ok("eth0|wired|up|10.0.0.1\n" + c.lines);
    EXPECT_EQ(r["memory_total_kib"].dump() + "/" + r["memory_used_kib"].dump(), c.memory) << c.lines;
    EXPECT_EQ(r["uptime_seconds"].dump(), c.uptime) << c.lines;
    EXPECT_EQ(r["load_average"].dump(), c.load) << c.lines;
    EXPECT_EQ(r["storage"].dump(), c.storage) << c.lines;
  }
}

TEST(GatewayReport, FailsOnlyWithoutCommandOrWithoutInterface) {
  struct Case {
    std::string block;
    const char* key;
  } cases[] = {
      {"eth0|wired|up|10.0.0.1\nKX_ERROR_NO_COMMAND\nKX_MEM|10|5", "noCommand"},
      {"KX_MEM|10|5\nKX_UPTIME|5\nKX_LOAD|1|1|1\nKX_DISK|/|10|5", "invalidResponse"},
      {"eth0|Wired|up|10.0.0.1", "invalidResponse"},
      {"", "invalidResponse"},
  };
  for (const auto& c : cases) {
    auto r = parse_gateway_report(c.block);
    ASSERT_FALSE(r.ok()) << c.block;
    EXPECT_EQ(r.error(), err(c.key));
  }
}

TEST(GatewayReport, JsonKeepsTheRecordKeyOrder) {
  const Json r = parse_ok("eth0|wired|up|10.0.0.1/8");
  EXPECT_EQ(r.dump(),
            R"({"interfaces":[{"name":"eth0","kind":"wired","status":"up","addresses":["10.0.0.1"]}],)"
            R"("memory_total_kib":null,"memory_used_kib":null,"uptime_seconds":null,"load_average":[],"storage":[],)"
            R"("hostname":null,"credentials_verified":false})");
}

// df's figure leaves the reserved blocks out: used / (used + available),
// any fraction of a percent counting as a whole one.
TEST(GatewayReport, StoragePercentIsDfsCapacity) {
  struct Case {
    std::string line;
    std::string percent;
  } cases[] = {
      // 263 GB with 5 % reserved: used / total would say 9 %.
      {"KX_DISK|/|264218428|22553336|228226720", "9"},
      {"KX_DISK|/|264218428|60000000|190991800", "24"},  // 23.9 % is shown as 24, as df does
      {"KX_DISK|/|1000|230|770", "23"},                  // exact: no rounding up
      {"KX_DISK|/|1000|0|1000", "0"},
      {"KX_DISK|/|1000|1|999", "1"},
      {"KX_DISK|/|1000|1000|0", "100"},
      {"KX_DISK|/|1000|900|0", "100"},                    // full for users, reserved blocks left
      {"KX_DISK|/|1000|0|0", "null"},                     // nothing usable at all: no figure
      {"KX_DISK|/|1000|300|-", "30"},                     // no available size: used / total
  };
  for (const auto& c : cases) {
    const Json r = parse_ok("eth0|wired|up|10.0.0.1\n" + c.line);
    // A mount whose percentage cannot be worked out keeps its entry, with null in that one field.
    ASSERT_EQ(r["storage"].size(), 1u) << c.line;
    EXPECT_EQ(r["storage"][0]["used_percent"].dump(), c.percent) << c.line;
  }
  // Equal halves must give 50. Multiplying 2^62 by 100 first would not fit 64 bits, while the sum
  // of the two, 2^63, still does.
  EXPECT_EQ(df_use_percent(std::uint64_t(1) << 62, std::uint64_t(1) << 62), 50u) << "no overflow of used x 100";
}

TEST(GatewayReport, HostNameLine) {
  struct Case {
    std::string lines;
    std::string hostname;
  } cases[] = {
      {"KX_HOST|gw-0042.site", R"("gw-0042.site")"},
      {"KX_HOST|", "null"},
      {"KX_HOST|a|b", "null"},
      {"KX_HOST|bad\x01name", "null"},
      {"KX_HOST|first\nKX_HOST|second", R"("second")"},
      {"KX_HOST|" + std::string(256, 'h'), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ok("eth0|wired|up|10.0.0.1\n" + c.lines)["hostname"].dump(), c.hostname) << c.lines;
  }
}

TEST(GatewayConsole, PromptClassification) {
  using P = std::optional<ConsolePrompt>;
  // There are three outcomes: a prompt, no value when the reply does not end in a known prompt,
  // and an error when the login was refused.
  struct Case {
    std::string reply;
    P prompt;
  } cases[] = {
      {"\r\ngateway login: ", ConsolePrompt::Login},
      {"Username:", ConsolePrompt::Login},
      {"USERNAME:  \t", ConsolePrompt::Login},
      {"Password: ", ConsolePrompt::Password},
      {"root@gw:~# ", ConsolePrompt::Shell},
      {"$", ConsolePrompt::Shell},
      {"\x1b[1;32mroot@gateway\x1b[0m:\x1b[1;34m~\x1b[0m# ", ConsolePrompt::Shell},
      {"root@gw:~#\r\n\r\n", std::nullopt},  // the last line is empty
      {"Last login: Tue Dec 15 09:12:01 2026", std::nullopt},
      {"router>", std::nullopt},
      {"", std::nullopt},
      {"abc#x\x08", ConsolePrompt::Shell},
  };
  for (const auto& c : cases) {
    auto r = classify_console_prompt(c.reply);
    ASSERT_TRUE(r.ok()) << c.reply;
    EXPECT_EQ(*r, c.prompt) << c.reply;
  }
  // Refusal texts are looked for in the whole reply, in any letter case, and go before the prompt.
  // The first sample ends in a new login prompt and would otherwise be taken as a request for the
  // user name.
  for (const char* failed : {"LOGIN INCORRECT\r\nlogin: ", "pam: Authentication Failure\n# ", "Login failed",
                             "access DENIED\n$"}) {
    auto r = classify_console_prompt(failed);
    ASSERT_FALSE(r.ok()) << failed;
    EXPECT_EQ(r.error(), err("loginFailed"));
  }
}

TEST(GatewayCredentials, ValidationCountsBytesAndRefusesControlCharacters) {
  const std::string e9 = "\xc3\xa9";
  std::string user129;
  // 43 characters of three bytes each make 129 bytes, one over the limit of 128, although a count
  // of characters would let the name through.
  for (int k = 0; k < 43; ++k) user129 += "\xe4\xb8\xad";
  struct Case {
    GatewayConsoleCredentials c;
    bool valid;
  } cases[] = {
      {{"COM3 ", "root", ""}, true},
      {{"/dev/ttyUSB0", "root", std::string(1024, 'p')}, true},
      {{"COM3", "root", std::string(1025, 'p')}, false},
      {{"COM3", "   ", "x"}, false},
      {{"COM3", "\xe3\x80\x80", "x"}, false},  // U+3000 only: blank after the Unicode trim
      {{" ", "root", "x"}, false},
      {{std::string(512, 'p'), std::string(128, 'u'), ""}, true},
      {{std::string(513, 'p'), "root", ""}, false},
      {{"COM3", user129, ""}, false},
      {{"COM3", "root", "a\tb"}, false},
      {{"COM3", "ro\not", "x"}, false},
      {{"COM3", "root", "x\xc2\x85"}, false},  // U+0085
      {{"COM3", "root", "x\x7f"}, false},
      {{"COM3", "root", "caf" + e9}, true},
  };
  for (const auto& c : cases) {
    const auto r = validate_gateway_credentials(c.c);
    // The validator returns an error or nothing, so having no value means valid. The failure
    // message leaves the password out and shows only the length of the port.
    EXPECT_EQ(!r.has_value(), c.valid) << c.c.username << "/" << c.c.port.size();
    if (r) {
      EXPECT_EQ(*r, err("invalidInput"));
    }
  }
}

TEST(GatewayCredentials, RecordReaderNamesFieldsButNeverTheirValues) {
  // Unknown keys are ignored, and an array of three strings is accepted as well as an object.
  EXPECT_TRUE(read_gateway_credentials(Json::parse(R"({"port":"a","username":"b","password":"","x":1})")).ok());
  EXPECT_TRUE(read_gateway_credentials(Json::parse(R"(["a","b","c"])")).ok());
  const auto missing = read_gateway_credentials(Json::parse(R"({"port":"a","username":"b"})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `password`");
  const auto wrong = read_gateway_credentials(Json::parse(R"({"port":"a","username":"b","password":12345})"));
  ASSERT_FALSE(wrong.ok());
  // A type error often quotes the offending value, which here would put the password into the
  // error text.
  EXPECT_EQ(wrong.error().find("12345"), std::string::npos);
  // The record is written in a fixed key order with the port's trailing space kept and the quote
  // in the password escaped.
  EXPECT_EQ(gateway_credentials_json({"COM3 ", "root", "p\"w"}),
            R"({"port":"COM3 ","username":"root","password":"p\"w"})");
}

}  // namespace
}  // namespace belvarin::tools
