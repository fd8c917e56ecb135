#include "desktop/config_check.h"

#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cctype>
#include <system_error>

#include "api/engineering_unlock.h"
#include "core/file_access.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"

namespace belvarin::desktop {
namespace fs = std::filesystem;
namespace {

constexpr const char* kCheckTarget = "app_lib::desktop";
// The transfer key file holds 24 hexadecimal digits and a little white space.
constexpr const char* kTransferKeyFile = "ota_transfer_key.txt";
constexpr std::uint64_t kMaxTransferKeyBytes = 4096;
// A digest file this program writes is some 200 bytes.
constexpr std::uint64_t kMaxPasswordBytes = 64 * 1024;
// The send panel's groups are short lists of commands.
constexpr std::uint64_t kMaxGroupBytes = 4 * 1024 * 1024;
constexpr const char* kGroupPrefix = "config_instr_";

std::string bytes_text(std::uint64_t n) { return std::to_string(n) + " bytes"; }

// The file's content, or why it cannot be read; nothing above `limit` is read.
Expected<QByteArray> read_bounded(const fs::path& path, std::uint64_t limit) {
  auto info = files::entry_info(path);
  if (!info) return Error{info.error()};
  if (!info->isFile) return Error{info->isSymlink ? "a symbolic link, not a file" : "not a regular file"};
  if (info->size > limit) return Error{bytes_text(info->size) + ", more than such a file can hold (" + bytes_text(limit) + ")"};
  auto bytes = files::read_regular_file(path);
  if (!bytes) return Error{bytes.error()};
  return bytes;
}

// The file as JSON text: UTF-8, not nested too deep, well formed.
Expected<Json> read_json(const fs::path& path, std::uint64_t limit) {
  auto bytes = read_bounded(path, limit);
  if (!bytes) return Error{bytes.error()};
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)QString(utf8(bytes.value()));
  if (utf8.hasError()) return Error{"not text (not UTF-8)"};
  // In time proportional to the file, however many keys it holds.
  auto value = read_outside_json(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())));
  if (!value && value.error() != json_too_deep_text()) return Error{"not JSON: " + value.error()};
  return value;
}

std::optional<std::string> password_problem(const fs::path& path) {
  auto value = read_json(path, kMaxPasswordBytes);
  if (!value) return value.error();
  if (!api::digest_from_json(value.value()))
    return "not a password digest of this program (algorithm, iterations, salt or hash missing or out of range)";
  return std::nullopt;
}

std::optional<std::string> transfer_key_problem(const fs::path& path) {
  auto bytes = read_bounded(path, kMaxTransferKeyBytes);
  if (!bytes) return bytes.error();
  std::string digits;
  for (const char c : *bytes) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ':' || c == '-') continue;
    digits += c;
  }
  const bool hex = std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (digits.size() != 24 || !hex) return "not 24 hexadecimal digits";
  return std::nullopt;
}

// The send panel's rules for a group: a list of commands, or an object whose
// data_list is one; a command is an object whose texts are texts and whose
// switches are true or false.
std::optional<std::string> group_problem(const fs::path& path) {
  auto value = read_json(path, kMaxGroupBytes);
  if (!value) return value.error();
  const Json& v = value.value();
  const auto flag_ok = [](const Json& o, const char* key) {
    const auto it = o.find(key);
    return it == o.end() || it->is_null() || it->is_boolean();
  };
  const auto text_ok = [](const Json& o, const char* key) {
    const auto it = o.find(key);
    return it == o.end() || it->is_null() || it->is_string();
  };
  const Json* list = &v;
  if (v.is_object()) {
    for (const char* key : {"show_datatime", "show_hex", "send_hex", "add_crlf"})
      if (!flag_ok(v, key)) return std::string(key) + " is not true or false";
    const auto it = v.find("data_list");
    if (it == v.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) return "data_list is not a list";
    list = &*it;
  } else if (!v.is_array()) {
    return "not a command group (a list or an object)";
  }
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json& item = (*list)[i];
    const std::string which = "command " + std::to_string(i + 1);
    if (!item.is_object()) return which + " is not an object";
    if (!text_ok(item, "name") || !text_ok(item, "label")) return which + ": name or label is not text";
    if (!flag_ok(item, "send_hex") || !flag_ok(item, "add_crlf")) return which + ": send_hex or add_crlf is not true or false";
  }
  return std::nullopt;
}

}  // namespace

std::vector<UnusableFile> unusable_config_files(const fs::path& configDir) {
  std::vector<UnusableFile> out;
  // Each file as the application reaches it: through the links on its way
  // (the configuration folder itself may be one).
  const auto real = [](const fs::path& path) {
    auto resolved = files::resolve_links(path);
    return resolved ? std::move(resolved).value() : path;
  };
  const auto check = [&](const fs::path& path, auto problem) {
    const fs::path where = real(path);
    auto info = files::entry_info(where);
    if (info && !info->exists) return;
    if (auto why = problem(where)) out.push_back({path, *why});
  };
  check(configDir / api::kEngineeringPasswordFile, password_problem);
  check(configDir / kTransferKeyFile, transfer_key_problem);
  const fs::path groups = configDir / "resources" / "config";
  if (auto listed = files::list_folder(real(groups))) {
    auto entries = std::move(listed).value();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& e : entries) {
      // The send panel takes the files of the folder by these names.
      if (!e.isFile || e.name.rfind(kGroupPrefix, 0) != 0 || e.name.size() < 5 ||
          e.name.compare(e.name.size() - 5, 5, ".json") != 0)
        continue;
      check(groups / e.name, group_problem);
    }
  }
  return out;
}

void report_unusable_config_files(const fs::path& configDir) {
  for (const auto& file : unusable_config_files(configDir)) {
    logging::warn(kCheckTarget, "Configuration file not used, kept as it is: " + paths::display(file.path) + ": " + file.why);
  }
}

}  // namespace belvarin::desktop
