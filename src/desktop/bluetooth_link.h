#pragma once
// The Bluetooth LE link of the process and the platform under it, chosen at
// start-up: QtBluetooth, or (tests only) the in-process fake described by the
// scenario file named in BELVARIN_TEST_BLUETOOTH.
#include <memory>
#include <optional>
#include <string>

#include "bluetooth/ble_link.h"

namespace belvarin::desktop {

inline constexpr const char* kTestBluetoothVariable = "BELVARIN_TEST_BLUETOOTH";

// `scenario`: the variable's value, if set. A scenario that cannot be read is
// logged and the real platform is used.
std::shared_ptr<corvexa::BleLink> make_bluetooth_link(const std::optional<std::string>& scenario);

}  // namespace belvarin::desktop
