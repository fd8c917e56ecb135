#pragma once
// Semantic versions (major.minor.patch, pre-release identifiers, build
// metadata) and their precedence, as releases are compared.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belvarin::shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // empty: a release
  std::string build;             // never part of the precedence
};

// Strict: no leading "v", no leading zeros in numbers, no empty identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0 or >0 as `a` has lower, equal or higher precedence than `b`.
int compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace belvarin::shell
