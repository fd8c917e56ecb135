#pragma once
// What one Modbus client request may carry, per function code: how many items,
// how many write values and how large each may be. The protocol cannot carry
// more (a byte count is one byte, an RTU frame at most 256 bytes), and a slave
// may take a malformed write for another one, so both client commands refuse
// such a request before any byte leaves.
//
// The table is not written here: the build generates request_rules() from the
// front-end's table (web/src/codec/modbusRequestRules.json), which the page's
// form checks with, and takes the refusal texts from the English catalog the
// form shows them from. The form and the commands cannot drift apart.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace belvarin::tools::modbus {

struct ExchangeRequest;

enum class ValuesRule {
  None,      // a read: no write values
  One,       // a single write: exactly one value, whatever the quantity
  Quantity,  // a multiple write: exactly `quantity` values
};

struct FunctionRule {
  std::uint8_t code;
  std::uint16_t maxQuantity;
  ValuesRule values;
  std::uint16_t maxValue;  // largest write value; 0 for reads
};

enum class Refusal { Address, Quantity, Values };

struct RequestRules {
  std::uint32_t addressSpace;
  std::array<const char*, 3> texts;  // by Refusal
  std::vector<FunctionRule> functions;
};

const RequestRules& request_rules();

// The refusal text for a request of a listed function code that the protocol
// cannot carry; nullopt when it may be sent. A code outside the table passes:
// it is answered as unsupported without anything being sent.
std::optional<std::string> request_refusal(const ExchangeRequest& request);

}  // namespace belvarin::tools::modbus
