#pragma once
// The JavaScript the shell puts into its pages, kept as .js files beside the
// shell's sources (under the front-end's type check) and embedded by the build
// as Qt resources.
#include <QString>

#include "core/json.h"

namespace belvarin::shell {

// The text of an embedded page script, by its path under src/shell
// ("ipc_bridge.js", "webdriver/page_library.js"). A missing one is a fault of
// the build and ends the program.
const QString& page_script_source(const char* path);

// `functionSource` (one function expression) called with `argument`, which
// travels as JSON: no value is ever pasted into the script's text.
QString call_with_json(const QString& functionSource, const Json& argument);

}  // namespace belvarin::shell
