/*
 * Holds one exchange request against the generated per-function rules and returns the refusal
 * text, or nullopt when no rule is broken. The count is judged before the values because the
 * expected number of values comes from it.
 */
#include "tools/modbus/request_rules.h"

#include <algorithm>

#include "tools/modbus/client.h"

namespace belvarin::tools::modbus {

std::optional<std::string> request_refusal(const ExchangeRequest& request) {
  const RequestRules& rules = request_rules();
  const auto rule = std::find_if(rules.functions.begin(), rules.functions.end(),
                                 [&](const FunctionRule& f) { return f.code == request.functionCode; });
  if (rule == rules.functions.end()) return std::nullopt;
  auto text = [&](Refusal r) { return std::string(rules.texts[static_cast<std::size_t>(r)]); };

  // The address is a 16-bit field, so the argument reader has bounded it.
  const std::uint32_t count = rule->values == ValuesRule::One ? 1 : request.quantity;
  // The sum is taken in 32 bits so it cannot wrap: in a space of 65536, address 65535 with count 2
  // gives 65537 and is refused.
  if (count < 1 || count > rule->maxQuantity || request.address + count > rules.addressSpace) {
    return text(Refusal::Quantity);
  }
  // Absent values count as an empty list, which suits a read and fails a write.
  const std::vector<std::uint16_t> none;
  const std::vector<std::uint16_t>& values = request.values ? *request.values : none;
  const std::size_t expected = rule->values == ValuesRule::None ? 0 : count;
  if (values.size() != expected) return text(Refusal::Values);
  if (std::any_of(values.begin(), values.end(), [&](std::uint16_t v) { return v > rule->maxValue; })) {
    return text(Refusal::Values);
  }
  return std::nullopt;
}

}  // namespace belvarin::tools::modbus
