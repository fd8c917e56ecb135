#pragma once
// The register stores behind the two Modbus slaves (TCP and RTU) and the
// request service that answers one decoded request from a store.
//
// Each store is four sparse tables (coils, discrete inputs, input registers,
// holding registers) under one mutex. The set/get commands (command thread)
// and the servers' request services (their own threads; TCP connections may
// run side by side) all serialise on that mutex, and one request is served
// under one hold of it, so nobody ever sees half of a multi-write.
//
// A served request emits the server's update event before the reply leaves,
// so a listener that re-reads the store sees the request's writes.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QByteArray>

#include "core/json.h"

namespace belvarin::tools::modbus {

enum class RegType { Coil = 0, DiscreteInput = 1, InputRegister = 2, HoldingRegister = 3 };

std::optional<RegType> reg_type_from_name(const std::string& name);
const char* reg_type_name(RegType type);

class RegisterStore {
 public:
  // Every entry as `ModbusRegisterValue`: coils, then discrete inputs, then
  // input registers, then holding registers.
  Json snapshot() const;
  void set(RegType type, std::uint16_t address, std::uint16_t value);
  // Absent entries read as 0; reading never creates an entry.
  std::uint16_t get(RegType type, std::uint16_t address) const;

  // One request PDU (function code and data) in, the response PDU out.
  // `served` is called under the store's lock for every answered request
  // that is not an exception, before the answer is returned.
  QByteArray serve(const QByteArray& requestPdu, const std::function<void()>& served);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint16_t, bool> coils_;
  std::unordered_map<std::uint16_t, bool> discreteInputs_;
  std::unordered_map<std::uint16_t, std::uint16_t> inputRegisters_;
  std::unordered_map<std::uint16_t, std::uint16_t> holdingRegisters_;
};

// The two process-wide stores, created on first use and never cleared.
std::shared_ptr<RegisterStore> rtu_store();
std::shared_ptr<RegisterStore> tcp_store();

// Per-request item limits of the Modbus application protocol.
inline constexpr int kMaxReadBits = 2000;
inline constexpr int kMaxReadRegisters = 125;
inline constexpr int kMaxWriteCoils = 1968;
inline constexpr int kMaxWriteRegisters = 123;

// The exception response PDU for `functionCode`.
QByteArray exception_pdu(std::uint8_t functionCode, std::uint8_t exceptionCode);

}  // namespace belvarin::tools::modbus
