#pragma once

namespace corvexa {
// The library's version travels with the application; transports live beside this header.
inline constexpr const char* kLibraryName = "corvexa";
}
