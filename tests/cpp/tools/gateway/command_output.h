#pragma once
// What a shell command prints, for holding the gateway tools' answers against
// the host's own programs.
#include <array>
#include <cstdio>
#include <string>

namespace belvarin::test {

inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

}  // namespace belvarin::test
