#pragma once
// Key order is visible in answers, events and files, so every JSON value of
// the application keeps insertion order.
#include <nlohmann/json.hpp>

namespace belvarin {
using Json = nlohmann::ordered_json;
}
