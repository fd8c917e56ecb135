#pragma once

namespace corvexa {
inline constexpr const char* kLibraryName = "corvexa";
}
