#pragma once
// The files of the configuration folder that the application reads: the
// engineering password digest, the firmware transfer key prefix and the send
// panel's command groups. A file that cannot be used is kept as it is (the
// user may mend it, or it may be evidence), but start-up names each such file
// in the log with the reason, so that what was ignored can be found.
#include <filesystem>
#include <string>
#include <vector>

namespace belvarin::desktop {

struct UnusableFile {
  std::filesystem::path path;
  std::string why;
};

// Looks at each file the application reads from `configDir`; reads nothing
// larger than such a file can be and changes nothing.
std::vector<UnusableFile> unusable_config_files(const std::filesystem::path& configDir);

// Writes one warning per unusable file to the log.
void report_unusable_config_files(const std::filesystem::path& configDir);

}  // namespace belvarin::desktop
