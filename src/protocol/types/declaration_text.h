// The exact texts of the front-end declarations that the model types render:
// classes (members with types and defaults, and a constructor from a partial
// initialiser), enums (explicit numbers, every line with its comma) and
// interfaces (members and types only).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace belvarin::types {

/// One member of a class as its generator holds it: "name: type;" and "name: default".
struct ClassMember {
  std::string_view type_line;
  std::string_view default_line;
};

struct EnumMember {
  std::string_view name;
  long long value;
};

struct InterfaceMember {
  std::string_view name;
  std::string_view type;
};

/// "name: type = default;" from the two lines; a default line without ':' gives the default null.
std::string merge_field_default(std::string_view type_line, std::string_view default_line);

/// "if (init.x !== undefined) this.x = init.x;" for the member named before the first ':'.
std::string init_line(std::string_view default_line);

std::string render_class_text(std::string_view name, std::span<const ClassMember> members);
std::string render_enum_text(std::string_view name, std::span<const EnumMember> members);
std::string render_interface_text(std::string_view name, std::span<const InterfaceMember> members);

}  // namespace belvarin::types
