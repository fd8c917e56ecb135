/*
 * Answers Modbus request PDUs from in-memory tables and gives the rest of the program typed access
 * to the same data. A request passes its length, quantity and address checks before a table is
 * touched, so a refused one leaves no partial write. The helpers above the class methods take no
 * lock themselves; the methods hold the store's mutex around each table access. Multi-byte fields
 * travel high byte first, while coil and input bits are packed lowest bit first.
 */
#include "tools/modbus/register_store.h"

namespace belvarin::tools::modbus {
namespace {

constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalDataAddress = 2;
constexpr std::uint8_t kIllegalDataValue = 3;
constexpr int kLastAddress = 0xFFFF;

// A range that runs past the last address would wrap onto address 0 and
// read or overwrite data the client never named.
bool past_the_end(std::uint16_t start, int count) { return int(start) + count - 1 > kLastAddress; }

// The casts to unsigned keep a byte of 0x80 or more from sign-extending into the high half: 0x01
// 0xF4 gives 500. The caller must have checked that `at + 1` is inside the array.
std::uint16_t word(const QByteArray& b, int at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(b[at]) << 8) | static_cast<std::uint8_t>(b[at + 1]));
}

void appendWord(QByteArray& out, std::uint16_t v) {
  out.append(static_cast<char>(v >> 8));
  out.append(static_cast<char>(v & 0xFF));
}

// Uses `find` because `operator[]` would insert the missing key and cannot be used on a const map.
// The value-initialised fallback is false for bit tables and 0 for registers.
template <typename Map>
typename Map::mapped_type lookup(const Map& map, std::uint16_t address) {
  auto it = map.find(address);
  return it == map.end() ? typename Map::mapped_type{} : it->second;
}

// Entries follow the hash map's iteration order, so addresses within one table come out in no
// promised order. The cast makes bit values appear as 0 or 1 rather than as JSON booleans.
template <typename Map>
void appendTable(Json& out, const Map& map, RegType type) {
  for (const auto& [address, value] : map) {
    Json entry = Json::object();
    entry["reg_type"] = reg_type_name(type);
    entry["address"] = address;
    entry["value"] = static_cast<std::uint16_t>(value);
    out.push_back(std::move(entry));
  }
}

}  // namespace

// The match is exact and case-sensitive, and accepts just the spellings that `reg_type_name`
// returns.
std::optional<RegType> reg_type_from_name(const std::string& name) {
  if (name == "Coil") return RegType::Coil;
  if (name == "DiscreteInput") return RegType::DiscreteInput;
  if (name == "InputRegister") return RegType::InputRegister;
  if (name == "HoldingRegister") return RegType::HoldingRegister;
  return std::nullopt;
}

const char* reg_type_name(RegType type) {
  switch (type) {
    case RegType::Coil: return "Coil";
    case RegType::DiscreteInput: return "DiscreteInput";
    case RegType::InputRegister: return "InputRegister";
    case RegType::HoldingRegister: return "HoldingRegister";
  }
  return "";
}

// The high bit marks the reply as an exception: function 3 refused with code 2 becomes 0x83 0x02.
QByteArray exception_pdu(std::uint8_t functionCode, std::uint8_t exceptionCode) {
  QByteArray out;
  out.append(static_cast<char>(functionCode | 0x80));
  out.append(static_cast<char>(exceptionCode));
  return out;
}

Json RegisterStore::snapshot() const {
  // One hold spans all four tables, so the snapshot cannot mix states from before and after a
  // concurrent write.
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  appendTable(out, coils_, RegType::Coil);
  appendTable(out, discreteInputs_, RegType::DiscreteInput);
  appendTable(out, inputRegisters_, RegType::InputRegister);
  appendTable(out, holdingRegisters_, RegType::HoldingRegister);
  return out;
}

void RegisterStore::set(RegType type, std::uint16_t address, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  switch (type) {
    // Bit tables keep only whether the value was nonzero: setting a coil to 7 reads back as 1.
    case RegType::Coil: coils_[address] = value != 0; break;
    case RegType::DiscreteInput: discreteInputs_[address] = value != 0; break;
    case RegType::InputRegister: inputRegisters_[address] = value; break;
    case RegType::HoldingRegister: holdingRegisters_[address] = value; break;
  }
}

std::uint16_t RegisterStore::get(RegType type, std::uint16_t address) const {
  std::lock_guard lock(mutex_);
  switch (type) {
    case RegType::Coil: return lookup(coils_, address) ? 1 : 0;
    case RegType::DiscreteInput: return lookup(discreteInputs_, address) ? 1 : 0;
    case RegType::InputRegister: return lookup(inputRegisters_, address);
    case RegType::HoldingRegister: return lookup(holdingRegisters_, address);
  }
  return 0;
}

// Quantities outside the protocol's limits, and PDUs whose length or byte
// count does not add up, answer Illegal Data Value and touch nothing: a reply
// to 2,000 registers cannot fit a frame, and a serial slave must not die of
// one bad request on a noisy line. A valid quantity whose range passes
// address 65535 answers Illegal Data Address and touches nothing either: the
// range never wraps onto address 0.
QByteArray RegisterStore::serve(const QByteArray& pdu, const std::function<void()>& served) {
  // With no function code to echo, 0 stands in for it and the reply is 0x80 0x01.
  if (pdu.isEmpty()) return exception_pdu(0, kIllegalFunction);
  const auto fc = static_cast<std::uint8_t>(pdu[0]);
  const QByteArray data = pdu.mid(1);
  const auto bad = [fc] { return exception_pdu(fc, kIllegalDataValue); };

  std::lock_guard lock(mutex_);
  QByteArray out;
  out.append(static_cast<char>(fc));
  switch (fc) {
    case 1:
    case 2: {
      if (data.size() != 4) return bad();
      const std::uint16_t start = word(data, 0);
      const int count = word(data, 2);
      if (count < 1 || count > kMaxReadBits) return bad();
      // Runs after the quantity check, so `count` is at least 1. Start 65535 with count 1 passes,
      // count 2 is refused; the casts in the loop below therefore never wrap.
      if (past_the_end(start, count)) return exception_pdu(fc, kIllegalDataAddress);
      const auto& table = fc == 1 ? coils_ : discreteInputs_;
      // Rounds up to whole bytes and leaves the padding bits zero: 10 items take 2 bytes, the last
      // item being bit 1 of the second.
      QByteArray bits((count + 7) / 8, '\0');
      for (int i = 0; i < count; ++i) {
        if (lookup(table, static_cast<std::uint16_t>(start + i))) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
      }
      out.append(static_cast<char>(bits.size()));
      out.append(bits);
      break;
    }
    case 3:
    case 4: {
      if (data.size() != 4) return bad();
      const std::uint16_t start = word(data, 0);
      const int count = word(data, 2);
      if (count < 1 || count > kMaxReadRegisters) return bad();
      if (past_the_end(start, count)) return exception_pdu(fc, kIllegalDataAddress);
      const auto& table = fc == 3 ? holdingRegisters_ : inputRegisters_;
      // At the limit of 125 registers this is 250, which still fits the single count byte.
      out.append(static_cast<char>(count * 2));
      for (int i = 0; i < count; ++i) appendWord(out, lookup(table, static_cast<std::uint16_t>(start + i)));
      break;
    }
    case 5: {
      if (data.size() != 4) return bad();
      const std::uint16_t value = word(data, 2);
      // A coil write has two legal values, and anything else is refused before the table changes.
      // A single 16-bit address cannot run past the end, so codes 5 and 6 need no range check.
      if (value != 0xFF00 && value != 0x0000) return bad();
      coils_[word(data, 0)] = value == 0xFF00;
      out.append(data);
      break;
    }
    case 6: {
      if (data.size() != 4) return bad();
      holdingRegisters_[word(data, 0)] = word(data, 2);
      out.append(data);
      break;
    }
    case 15: {
      // The fixed part is address, quantity and byte count; without these five bytes, reading
      // `data[4]` would run out of bounds.
      if (data.size() < 5) return bad();
      const std::uint16_t start = word(data, 0);
      const int count = word(data, 2);
      const int byteCount = static_cast<std::uint8_t>(data[4]);
      // The declared byte count must match both the quantity and the bytes present, which keeps
      // the loop inside `data`. Ten coils need a byte count of 2 and 7 data bytes in all.
      if (count < 1 || count > kMaxWriteCoils || byteCount != (count + 7) / 8 || data.size() != 5 + byteCount) {
        return bad();
      }
      if (past_the_end(start, count)) return exception_pdu(fc, kIllegalDataAddress);
      for (int i = 0; i < count; ++i) {
        coils_[static_cast<std::uint16_t>(start + i)] = (static_cast<std::uint8_t>(data[5 + i / 8]) >> (i % 8)) & 1;
      }
      // The reply repeats address and quantity without the values; `decodeWriteReply` in the
      // client compares these four bytes with what it sent.
      out.append(data.left(4));
      break;
    }
    case 16: {
      if (data.size() < 5) return bad();
      const std::uint16_t start = word(data, 0);
      const int count = word(data, 2);
      const int byteCount = static_cast<std::uint8_t>(data[4]);
      if (count < 1 || count > kMaxWriteRegisters || byteCount != count * 2 || data.size() != 5 + byteCount) {
        return bad();
      }
      if (past_the_end(start, count)) return exception_pdu(fc, kIllegalDataAddress);
      // Values start after the five fixed bytes, so the third register is read from bytes 9 and
      // 10.
      for (int i = 0; i < count; ++i) holdingRegisters_[static_cast<std::uint16_t>(start + i)] = word(data, 5 + 2 * i);
      out.append(data.left(4));
      break;
    }
    default: return exception_pdu(fc, kIllegalFunction);
  }
  // Exceptions have returned before this point. The mutex is not recursive, so a callback that
  // calls this store's methods on the same thread would deadlock.
  if (served) served();
  return out;
}

// Each accessor has its own static, so a write through one slave's store does not show in the
// other's. Callers share ownership of the one instance, whose first-use creation is thread-safe.
std::shared_ptr<RegisterStore> rtu_store() {
  static const auto store = std::make_shared<RegisterStore>();
  return store;
}

std::shared_ptr<RegisterStore> tcp_store() {
  static const auto store = std::make_shared<RegisterStore>();
  return store;
}

}  // namespace belvarin::tools::modbus
