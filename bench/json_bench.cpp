// Parse time of JSON from outside the process against its size: wide objects
// (many keys), deep nesting and long arrays, through the reader the endpoints,
// the IPC and the file readers use now, and through the library's own reader
// as they used it before (depth measured first, then Json::parse into the
// ordered object, whose every key insertion searches the keys before it).
// Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "core/json.h"

namespace {

using belvarin::Json;
using Clock = std::chrono::steady_clock;

std::string wide(std::size_t keys) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return text + "}";
}

// `levels` nested arrays: refused past the depth bound by both readers.
std::string deep(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Deep as far as the bound allows, again and again: chains of 100 nested
// objects, `objects` objects in all.
std::string chains(std::size_t objects) {
  std::string chain;
  for (int i = 0; i < 100; ++i) chain += "{\"n\":";
  chain += "0" + std::string(100, '}');
  std::string text = "[";
  for (std::size_t i = 0; i < objects / 100; ++i) text += (i ? "," : "") + chain;
  return text + "]";
}

std::string longArray(std::size_t items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items; ++i) text += (i ? ",{\"i\":" : "{\"i\":") + std::to_string(i) + "}";
  return text + "]";
}

// The depth check the readers made before: a scan of the brackets.
bool depthWithin(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > belvarin::kMaxJsonDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// The way before: depth first, then the library's reader into the ordered object.
bool oldPath(const std::string& text) {
  if (!depthWithin(text)) return false;
  try {
    const Json value = Json::parse(text);
    return !value.is_discarded();
  } catch (const Json::exception&) {
    return false;
  }
}

bool newPath(const std::string& text) { return belvarin::read_outside_json(text, belvarin::refuse_repeated_key).ok(); }

// Best of `runs`, in milliseconds.
double timed(const std::function<bool(const std::string&)>& parse, const std::string& text, int runs) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    volatile bool ok = parse(text);
    (void)ok;
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

void row(const char* shape, std::size_t n, const std::string& text, bool runOld) {
  const double after = timed(newPath, text, 3);
  std::printf("%-28s %9zu %10.2f MB %12.2f ms %10.1f ns/B", shape, n, text.size() / 1e6, after, after * 1e6 / text.size());
  if (runOld) {
    const double before = timed(oldPath, text, 1);
    if (before < 0.01 || after < 0.01)
      std::printf(" %12.2f ms %10s\n", before, "-");
    else
      std::printf(" %12.2f ms %9.1fx\n", before, before / after);
  } else {
    std::printf(" %15s\n", "(not run)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The old path over 100,000 keys takes about forty seconds; --quick leaves it out.
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  std::printf("%-28s %9s %13s %15s %13s %15s %10s\n", "shape", "size", "bytes", "after", "", "before", "ratio");
  for (std::size_t n : {10'000u, 100'000u, 1'000'000u}) row("wide object (keys)", n, wide(n), n == 10'000 || (n == 100'000 && !quick));
  for (std::size_t n : {10'000u, 100'000u, 1'000'000u}) row("deep, refused (levels)", n, deep(n), true);
  for (std::size_t n : {10'000u, 100'000u, 1'000'000u}) row("deep chains (objects)", n, chains(n), true);
  for (std::size_t n : {10'000u, 100'000u, 1'000'000u}) row("long array (objects)", n, longArray(n), true);
  std::printf("before, 1,000,000 keys: not run; at the square of the keys it would take about %.0f minutes\n",
              [] {
                const std::string ten = wide(10'000);
                return timed(oldPath, ten, 1) * 10'000.0 / 60'000.0;
              }());
  return 0;
}
