/*
 * Holds the text side of the gateway query, from credentials to finished report. Credentials are
 * read from JSON and validated; a shell script is built around a nonce, and the console's reply is
 * cleaned, cut to the block between the nonce's markers and parsed into a GatewaySystemReport,
 * which to_json writes out. The script and the parser share one line format, fields separated by
 * '|' with mostly KX_ tags in front, so a change to one needs the same change in the other. The
 * functions keep no state between calls.
 */
#include "tools/gateway_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <QRandomGenerator>

#include "ansi/ansi.h"

namespace belvarin::tools {
namespace {

// The nonce is appended to both markers, so a block left from another run with a different nonce
// does not match.
constexpr char kBeginMarker[] = "KX_BEGIN_";
constexpr char kEndMarker[] = "KX_END_";
constexpr std::string_view kNoCommandLine = "KX_ERROR_NO_COMMAND";

// A DNS name is at most 255 bytes: a longer text is no host name.
constexpr std::size_t kMaxHostnameBytes = 255;
// These limits count UTF-8 bytes, not characters: 128 bytes hold only 64 two-byte letters.
constexpr std::size_t kMaxPortBytes = 512;
constexpr std::size_t kMaxUsernameBytes = 128;
constexpr std::size_t kMaxPasswordBytes = 1024;

// Code points of well-formed UTF-8 (the texts here come from a JSON reader or
// from the lossy decoder, so they are always well-formed).
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

// Joins the payload bits of the lead byte and its continuation bytes: C3 A9 gives (0x03 << 6) |
// 0x29 = 0xE9. `len` must be the length of the sequence at `i`, and i + len must not pass the end
// of `s`.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (len == 1) return b(0);
  if (len == 2) return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
  if (len == 3) return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
}

template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    // The length is cut to what is left, so a sequence broken off at the end is not read past the
    // view.
    const std::size_t len = std::min(utf8_length(static_cast<unsigned char>(s[i])), s.size() - i);
    f(decode_at(s, i, len), i, len);
    i += len;
  }
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Returns a view into `s`, so the text behind it must outlive the result. `first` starts at
// s.size(), which no character's index can equal, and so marks that only white space has been
// seen.
std::string_view trim_unicode(std::string_view s) {
  std::size_t first = s.size();
  std::size_t end = 0;
  for_each_code_point(s, [&](char32_t c, std::size_t i, std::size_t len) {
    if (is_unicode_space(c)) return;
    if (first == s.size()) first = i;
    end = i + len;
  });
  if (first == s.size()) return {};
  return s.substr(first, end - first);
}

// Looks at code points rather than bytes, since 0x80 to 0x9F also occur as continuation bytes of
// ordinary letters. The second range takes in DEL and the C1 controls.
bool has_control_character(std::string_view s) {
  bool found = false;
  for_each_code_point(s, [&](char32_t c, std::size_t, std::size_t) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) found = true;
  });
  return found;
}

// Split at LF; a final LF ends the last line without opening an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// Empty fields count, also at the end: "eth0|wired|up|" gives four fields with an empty last one,
// which is how an interface without an address arrives. An empty line gives one empty field. The
// fields are views into `line`.
std::vector<std::string_view> split_fields(std::string_view line, char sep = '|') {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = line.find(sep, start);
    if (at == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, at - start));
    start = at + 1;
  }
}

// Decimal digits with an optional leading '+', as the gateway's numbers come.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // This check also refuses a minus sign and a second '+', which the step above leaves in place.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Catches numbers too large for T: "300" read as an 8-bit value gives nothing, not a wrapped 44.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A decimal floating-point number (sign, digits, point, exponent, inf, nan);
// no white space and no hexadecimal form.
std::optional<double> parse_float(std::string_view s) {
  // std::from_chars takes no leading '+', so it is removed by hand. What follows must not be
  // another sign, or "+-1" would be read as -1.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dotted decimal, four octets 0..255 without leading zeros; the octets on success.
std::optional<std::array<unsigned, 4>> parse_ipv4(std::string_view s) {
  // Since empty fields are kept, "1.2.3." has four parts and fails on the empty last one, while
  // "1.2.3" fails on the count.
  const auto parts = split_fields(s, '.');
  if (parts.size() != 4) return std::nullopt;
  std::array<unsigned, 4> octets{};
  for (std::size_t k = 0; k < 4; ++k) {
    const std::string_view p = parts[k];
    // At most three digits pass, so the value cannot exceed 999 and the conversion below cannot
    // overflow; that is why its result is not looked at.
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p.front() == '0')) return std::nullopt;
    if (!std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    unsigned v = 0;
    std::from_chars(p.data(), p.data() + p.size(), v);
    if (v > 255) return std::nullopt;
    octets[k] = v;
  }
  return octets;
}

// Takes names such as "br-lan" or "eth0.100". A name with any other character makes the parser
// drop the whole line.
bool valid_interface_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':' || c == '-';
  });
}

// The usable address of an interface line's fourth field, if any.
std::optional<std::string> usable_address(std::string_view field) {
  if (field.empty()) return std::nullopt;
  const auto pieces = split_fields(field, '/');
  if (pieces.size() > 2) return std::nullopt;
  if (pieces.size() == 2) {
    const auto prefix = parse_unsigned<std::uint8_t>(pieces[1]);
    if (!prefix || *prefix > 32) return std::nullopt;
  }
  const auto octets = parse_ipv4(pieces[0]);
  if (!octets) return std::nullopt;
  const unsigned first = (*octets)[0];
  const bool unspecified = *octets == std::array<unsigned, 4>{0, 0, 0, 0};
  if (unspecified || first == 127 || (first >= 224 && first <= 239)) return std::nullopt;
  return std::string(pieces[0]);
}

// The reverse of decode_at: 0x20AC becomes E2 82 AC. The caller passes code points from
// well-formed text, so surrogates and values above 0x10FFFF are not looked for.
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Drops continuation bytes from the end until a byte of another kind has gone too, so a backspace
// removes a whole character and never leaves half of one. On an empty text it does nothing.
void pop_code_point(std::string& out) {
  while (!out.empty()) {
    const auto c = static_cast<unsigned char>(out.back());
    out.pop_back();
    if ((c & 0xC0) != 0x80) return;  // reached the lead byte
  }
}

}  // namespace

std::string gateway_error(std::string_view key) { return std::string(kGatewayErrorPrefix) + std::string(key); }

// The detail follows the key after a '|', so one string carries both.
std::string gateway_open_port_error(std::string_view detail) {
  return gateway_error("openPort") + "|" + std::string(detail);
}

// Takes an array in the order port, username, password, or an object with those keys. An array
// must have exactly three elements, while further keys of an object are ignored. The error texts
// name the field but never its value, so no password gets into them. Empty strings pass;
// validate_gateway_credentials judges the content.
Expected<GatewayConsoleCredentials> read_gateway_credentials(const Json& value) {
  static constexpr std::array<const char*, 3> kFields = {"port", "username", "password"};
  std::array<std::string, 3> texts;
  if (value.is_array()) {
    if (value.size() != 3) {
      return Error{"invalid length " + std::to_string(value.size()) +
                   ", expected struct GatewayConsoleCredentials with 3 elements"};
    }
    for (std::size_t k = 0; k < 3; ++k) {
      if (!value[k].is_string()) return Error{std::string("invalid type for field `") + kFields[k] + "`, expected a string"};
      texts[k] = value[k].get<std::string>();
    }
  } else if (value.is_object()) {
    for (std::size_t k = 0; k < 3; ++k) {
      const auto it = value.find(kFields[k]);
      if (it == value.end()) return Error{std::string("missing field `") + kFields[k] + "`"};
      if (!it->is_string()) return Error{std::string("invalid type for field `") + kFields[k] + "`, expected a string"};
      texts[k] = it->get<std::string>();
    }
  } else {
    return Error{"invalid type, expected struct GatewayConsoleCredentials"};
  }
  return GatewayConsoleCredentials{std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
}

// The stored form of the login: load_gateway_credentials hands it back to
// read_gateway_credentials, so the key names must stay the same in both, or entries already stored
// can no longer be read.
std::string gateway_credentials_json(const GatewayConsoleCredentials& c) {
  Json j = Json::object();
  j["port"] = c.port;
  j["username"] = c.username;
  j["password"] = c.password;
  return j.dump();
}

// Port and user name must hold more than white space, while the password may be empty. The texts
// are trimmed for that test only; the size limits apply to them as given. One error covers every
// cause and does not say which field failed.
std::optional<std::string> validate_gateway_credentials(const GatewayConsoleCredentials& c) {
  const bool fails = trim_unicode(c.port).empty() || trim_unicode(c.username).empty() ||
                     c.port.size() > kMaxPortBytes || c.username.size() > kMaxUsernameBytes ||
                     c.password.size() > kMaxPasswordBytes || has_control_character(c.port) ||
                     has_control_character(c.username) || has_control_character(c.password);
  if (fails) return gateway_error("invalidInput");
  return std::nullopt;
}

std::optional<std::uint64_t> df_use_percent(std::uint64_t used, std::uint64_t available) {
  // The sum of two 64-bit values, and a used size times 100, can pass 64 bits, hence the 128-bit
  // arithmetic.
  const unsigned __int128 whole = static_cast<unsigned __int128>(used) + available;
  if (whole == 0) return std::nullopt;
  const unsigned __int128 hundredfold = static_cast<unsigned __int128>(used) * 100;
  // Rounds up, so any use at all shows as at least 1: used 1 and available 2 give 100 / 3 = 33
  // with a remainder, thus 34. The result never exceeds 100, because `used` is part of the whole.
  return static_cast<std::uint64_t>(hundredfold / whole + (hundredfold % whole != 0 ? 1 : 0));
}

Json to_json(const GatewaySystemReport& r) {
  // A value the gateway did not give is written as null, so its key is still there for the reader.
  const auto optional = [](const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); };
  Json interfaces = Json::array();
  for (const auto& i : r.interfaces) {
    Json j = Json::object();
    j["name"] = i.name;
    j["kind"] = i.kind;
    j["status"] = i.status;
    j["addresses"] = i.addresses;
    interfaces.push_back(std::move(j));
  }
  Json storage = Json::array();
  for (const auto& s : r.storage) {
    Json j = Json::object();
    j["mount"] = s.mount;
    j["total_kib"] = s.total_kib;
    j["used_kib"] = s.used_kib;
    j["available_kib"] = optional(s.available_kib);
    j["used_percent"] = optional(s.used_percent);
    storage.push_back(std::move(j));
  }
  Json j = Json::object();
  j["interfaces"] = std::move(interfaces);
  j["memory_total_kib"] = optional(r.memory_total_kib);
  j["memory_used_kib"] = optional(r.memory_used_kib);
  j["uptime_seconds"] = optional(r.uptime_seconds);
  Json load = Json::array();
  for (double v : r.load_average) load.push_back(v);
  j["load_average"] = std::move(load);
  j["storage"] = std::move(storage);
  j["hostname"] = r.hostname ? Json(*r.hostname) : Json(nullptr);
  j["credentials_verified"] = r.credentials_verified;
  return j;
}

// Gives 32 lower-case hex digits without dashes, 122 bits of them random. Being only hex digits,
// the nonce can stand inside the script's single quotes and its here-document delimiter without
// any escaping.
std::string make_gateway_nonce() {
  std::array<std::uint32_t, 4> words{};
  QRandomGenerator::system()->generate(words.begin(), words.end());
  std::array<unsigned char, 16> b{};
  for (std::size_t k = 0; k < 16; ++k) b[k] = static_cast<unsigned char>(words[k / 4] >> (8 * (k % 4)));
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char v : b) {
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 0x0F]);
  }
  return out;
}

// Builds the script whose output parse_gateway_report reads. Each interface gives one line per
// address, or one with an empty last field. Virtual ones and loopback are skipped by name. Without
// ip and ifconfig it prints the no-command line instead. Used memory is the total less
// MemAvailable, or less an estimate kept between 0 and the total: 1000 total and 400 available
// print KX_MEM|1000|600. The first printf starts with a newline, so the begin marker gets a line
// of its own even after a prompt.
std::string gateway_inventory_script(std::string_view nonce) {
  // Pasted in unescaped, so it must hold no quote and no line break. The quotes around the
  // here-document's delimiter keep the login shell from expanding the $ signs meant for the inner
  // sh.
  const std::string n(nonce);
  // Typed into the gateway's own sh; kept in the one form the parser expects.
  const std::vector<std::string> lines = {
      "sh <<'KX_SCRIPT_" + n + "'",
      R"KX(printf '\n%s\n' 'KX_BEGIN_)KX" + n + "'",
      R"KX(if command -v ip >/dev/null 2>&1 || command -v ifconfig >/dev/null 2>&1; then)KX",
      R"KX(for n in /sys/class/net/*; do)KX",
      R"KX([ -e "$n" ] || continue)KX",
      R"KX(i=$(basename "$n"))KX",
      R"KX(case "$i" in lo|docker*|veth*|tun*|tap*|wg*|virbr*) continue;; esac)KX",
      R"KX(k=wired)KX",
      R"KX(if [ -d "$n/wireless" ]; then k=wireless)KX",
      R"KX(else)KX",
      R"KX(case "$i" in wl*|wlan*|wifi*|ra[0-9]*|apcli*|ath*) k=wireless;; esac)KX",
      R"KX(fi)KX",
      R"KX(s=$(cat "$n/operstate" 2>/dev/null))KX",
      R"KX(a=$(ip -o -4 addr show dev "$i" 2>/dev/null | awk '{print $4}'))KX",
      R"KX(if [ -z "$a" ]; then)KX",
      R"KX(a=$(ifconfig "$i" 2>/dev/null | sed -n 's/.*inet addr:\([0-9.]*\).*/\1/p;s/.*inet \([0-9.]*\).*/\1/p'))KX",
      R"KX(fi)KX",
      R"KX(if [ -z "$a" ]; then printf '%s|%s|%s|\n' "$i" "$k" "$s")KX",
      R"KX(else)KX",
      R"KX(for v in $a; do printf '%s|%s|%s|%s\n' "$i" "$k" "$s" "$v"; done)KX",
      R"KX(fi)KX",
      R"KX(done)KX",
      R"KX(else)KX",
      R"KX(printf 'KX_ERROR_NO_COMMAND\n')KX",
      R"KX(fi)KX",
      R"KX(awk ')KX",
      R"KX($1=="MemTotal:" {t=$2})KX",
      R"KX($1=="MemAvailable:" {a=$2; have=1})KX",
      R"KX($1=="MemFree:" {f=$2})KX",
      R"KX($1=="Buffers:" {b=$2})KX",
      R"KX($1=="Cached:" {c=$2})KX",
      R"KX($1=="SReclaimable:" {r=$2})KX",
      R"KX($1=="Shmem:" {h=$2})KX",
      R"KX(END {if(t>0){if(!have)a=f+b+c+r-h; if(a<0)a=0; if(a>t)a=t; printf "KX_MEM|%d|%d\n",t,t-a}})KX",
      R"KX(' /proc/meminfo 2>/dev/null)KX",
      R"KX(awk '{printf "KX_UPTIME|%.0f\n",$1}' /proc/uptime 2>/dev/null)KX",
      R"KX(awk '{printf "KX_LOAD|%s|%s|%s\n",$1,$2,$3}' /proc/loadavg 2>/dev/null)KX",
      R"KX(df -Pk 2>/dev/null | awk ')KX",
      R"KX(NF>=6 && $2 ~ /^[0-9]+$/ && $3 ~ /^[0-9]+$/ {)KX",
      R"KX(m=$NF)KX",
      R"KX(if(m=="/" || m=="/overlay" || m=="/data" || m ~ /^\/(mnt|media)\//))KX",
      R"KX(printf "KX_DISK|%s|%s|%s|%s\n",m,$2,$3,$4)KX",
      R"KX(}')KX",
      R"KX(h=$(cat /proc/sys/kernel/hostname 2>/dev/null || hostname 2>/dev/null); printf 'KX_HOST|%s\n' "$h")KX",
      R"KX(printf '%s\n' 'KX_END_)KX" + n + "'",
      "KX_SCRIPT_" + n,
  };
  std::string script;
  for (const auto& line : lines) {
    script += line;
    // The last line needs its LF as well: it closes the here-document, and until it is complete
    // the shell goes on waiting for input.
    script += '\n';
  }
  return script;
}

// Turns raw console bytes into plain lines in one pass. A carriage return becomes a line feed, so
// CR LF leaves an extra empty line, which the report parser skips. Escape sequences are dropped:
// ESC [ 3 2 m followed by "ok" leaves "ok". A sequence cut off at the end of the input leaves
// nothing behind.
std::string clean_console_text(std::string_view bytes) {
  const std::string decoded = corvexa::decode_utf8_lossy(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  enum class State { Normal, Escape, Control } state = State::Normal;
  std::string out;
  out.reserve(decoded.size());
  for_each_code_point(decoded, [&](char32_t c, std::size_t, std::size_t) {
    switch (state) {
      case State::Normal:
        if (c == 0x08) {
          pop_code_point(out);
        } else if (c == 0x0D) {
          out.push_back('\n');
        } else if (c == 0x1B) {
          state = State::Escape;
        } else {
          append_code_point(out, c);
        }
        break;
      // Without a '[' the sequence is taken to be ESC and this one character, and both are
      // dropped.
      case State::Escape: state = c == '[' ? State::Control : State::Normal; break;
      case State::Control:
        // Parameters such as digits and ';' lie below 0x40, so the first character from '@' to '~'
        // ends the sequence; it is dropped too.
        if (c >= 0x40 && c <= 0x7E) state = State::Normal;
        break;
    }
  });
  return out;
}

// Returns the first block closed by its end marker. Nothing means that no complete block is there,
// whereas an empty string is a block without content.
std::optional<std::string> extract_marked_block(std::string_view reply, std::string_view nonce) {
  const std::string text = clean_console_text(reply);
  const std::string begin = kBeginMarker + std::string(nonce);
  const std::string end = kEndMarker + std::string(nonce);
  std::vector<std::string_view> collected;
  bool collecting = false;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = trim_unicode(raw);
    // The whole line must equal the marker. The console's echo of the typed printf command
    // contains the marker as well, but has other text around it and so does not match.
    if (line == begin) {
      // A second begin marker starts over, dropping whatever was gathered since the first.
      collected.clear();
      collecting = true;
    } else if (!collecting) {
      continue;
    } else if (line == end) {
      std::string block;
      for (std::size_t k = 0; k < collected.size(); ++k) {
        if (k) block += '\n';
        block += collected[k];
      }
      return block;
    } else {
      collected.push_back(line);
    }
  }
  return std::nullopt;
}

// At least one valid interface is required; the other figures are optional, and a malformed line
// leaves its figure out instead of failing the report. credentials_verified is not touched here.
Expected<GatewaySystemReport> parse_gateway_report(std::string_view block) {
  const auto lines = split_fields(block, '\n');
  // Comes before the interface check: this answer carries no interface lines, so it would
  // otherwise be reported as an invalid response.
  if (std::find(lines.begin(), lines.end(), kNoCommandLine) != lines.end()) return Error{gateway_error("noCommand")};

  GatewaySystemReport report;
  for (std::string_view line : lines) {
    const auto f = split_fields(line);
    if (f.size() != 4) continue;
    // Load lines and disk lines without an available size also have four fields; the second field
    // tells them from interface lines.
    if (f[1] != "wired" && f[1] != "wireless") continue;
    if (!valid_interface_name(f[0])) continue;
    // Lines with the same name become one interface with several addresses; kind and status stay
    // as the first line gave them.
    auto it = std::find_if(report.interfaces.begin(), report.interfaces.end(),
                           [&](const GatewayNetworkInterface& i) { return i.name == f[0]; });
    if (it == report.interfaces.end()) {
      report.interfaces.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]), {}});
      // Adding an element may move the vector's storage, so the iterator is taken anew.
      it = std::prev(report.interfaces.end());
    }
    // An address that is unusable or already listed is left out, but the interface itself stays.
    if (auto address = usable_address(f[3])) {
      if (std::find(it->addresses.begin(), it->addresses.end(), *address) == it->addresses.end()) {
        it->addresses.push_back(std::move(*address));
      }
    }
  }
  if (report.interfaces.empty()) return Error{gateway_error("invalidResponse")};
  // Sorted by plain byte order, so "eth10" comes before "eth2".
  std::sort(report.interfaces.begin(), report.interfaces.end(),
            [](const GatewayNetworkInterface& a, const GatewayNetworkInterface& b) { return a.name < b.name; });

  for (std::string_view line : lines) {
    const auto f = split_fields(line);
    if (f.size() == 2 && f[0] == "KX_UPTIME") {
      // Assigned even when the number is unreadable, so a later bad line clears an earlier value.
      report.uptime_seconds = parse_unsigned<std::uint64_t>(f[1]);
    } else if (f.size() == 3 && f[0] == "KX_MEM") {
      const auto total = parse_unsigned<std::uint64_t>(f[1]);
      const auto used = parse_unsigned<std::uint64_t>(f[2]);
      // Total and used are taken together or not at all, so the report never holds one without the
      // other.
      if (total && used && *total > 0 && *used <= *total) {
        report.memory_total_kib = total;
        report.memory_used_kib = used;
      }
    } else if (f.size() == 4 && f[0] == "KX_LOAD") {
      std::vector<double> values;
      for (std::size_t k = 1; k < 4; ++k) {
        const auto v = parse_float(f[k]);
        // parse_float also takes "inf" and "nan", hence the test for a finite value. Stopping
        // early leaves fewer than three values, and the set is then dropped as a whole.
        if (!v || !std::isfinite(*v) || *v < 0) break;
        values.push_back(*v);
      }
      if (values.size() == 3) report.load_average = std::move(values);
    } else if ((f.size() == 4 || f.size() == 5) && f[0] == "KX_DISK") {
      const std::string_view mount = f[1];
      const auto total = parse_unsigned<std::uint64_t>(f[2]);
      const auto used = parse_unsigned<std::uint64_t>(f[3]);
      // Refusing a used size above the total also keeps the subtraction in the percentage below
      // from wrapping.
      if (mount.empty() || mount.front() != '/' || !total || !used || *total == 0 || *used > *total) continue;
      const bool known = std::any_of(report.storage.begin(), report.storage.end(),
                                     [&](const GatewayStorageUsage& s) { return s.mount == mount; });
      // The first line for a mount point wins; later ones are ignored.
      if (known) continue;
      GatewayStorageUsage usage{std::string(mount), *total, *used, std::nullopt, std::nullopt};
      // used + available can be less than the total where a file system keeps blocks in reserve:
      // with total 1000, used 450 and available 450 the use is 50 percent, but without the
      // available size it comes out as 45.
      if (f.size() == 5) usage.available_kib = parse_unsigned<std::uint64_t>(f[4]);
      // Without the available size only the total is there to divide by.
      usage.used_percent = usage.available_kib ? df_use_percent(*used, *usage.available_kib)
                                               : df_use_percent(*used, *total - *used);
      report.storage.push_back(std::move(usage));
    } else if (f.size() == 2 && f[0] == "KX_HOST") {
      // When the script finds no name it prints "KX_HOST|", whose empty second field leaves the
      // host name unset.
      if (!f[1].empty() && f[1].size() <= kMaxHostnameBytes && !has_control_character(f[1])) {
        report.hostname = std::string(f[1]);
      }
    }
  }
  return report;
}

}  // namespace belvarin::tools
