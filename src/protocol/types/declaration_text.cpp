/*
 * Builds TypeScript declaration texts by plain concatenation. The class renderer walks its members
 * twice, first for the field lines through merge_field_default, then for the constructor through
 * init_line, while enums and interfaces need one pass. No state is kept between calls, and each
 * rendered declaration ends without a newline.
 */
#include "protocol/types/declaration_text.h"

namespace belvarin::types {
namespace {

std::string_view trim(std::string_view s) {
  const auto blank = " \t\r\n";
  const auto first = s.find_first_not_of(blank);
  // An all-blank input must return here, since substr with npos as its start would throw.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

}  // namespace

std::string merge_field_default(std::string_view type_line, std::string_view default_line) {
  while (!type_line.empty() && type_line.back() == ';') type_line.remove_suffix(1);
  // Only the first ':' splits, so "baud: 0" gives 0 and later colons stay in the value.
  const auto colon = default_line.find(':');
  const std::string_view value = colon == std::string_view::npos ? std::string_view("null") : trim(default_line.substr(colon + 1));
  std::string out(type_line);
  out += " = ";
  out += value;
  out += ';';
  return out;
}

std::string init_line(std::string_view default_line) {
  const std::string name(trim(default_line.substr(0, default_line.find(':'))));
  // Testing for undefined lets 0, false, an empty text and null replace a default.
  return "if (init." + name + " !== undefined) this." + name + " = init." + name + ";";
}

std::string render_class_text(std::string_view name, std::span<const ClassMember> members) {
  std::string out = "export class " + std::string(name) + " {";
  for (const auto& m : members) out += "\n  " + merge_field_default(m.type_line, m.default_line);
  out += "\n\n  constructor(init?: Partial<" + std::string(name) + ">) {\n    if (!init) return;";
  for (const auto& m : members) out += "\n    " + init_line(m.default_line);
  out += "\n  }\n}";
  return out;
}

std::string render_enum_text(std::string_view name, std::span<const EnumMember> members) {
  std::string out = "export enum " + std::string(name) + " {";
  // to_string writes decimal, so 0x10 appears as 16.
  for (const auto& m : members) out += "\n  " + std::string(m.name) + " = " + std::to_string(m.value) + ",";
  out += "\n}";
  return out;
}

std::string render_interface_text(std::string_view name, std::span<const InterfaceMember> members) {
  std::string out = "export interface " + std::string(name) + " {";
  for (const auto& m : members) out += "\n  " + std::string(m.name) + ": " + std::string(m.type) + ";";
  out += "\n}";
  return out;
}

}  // namespace belvarin::types
