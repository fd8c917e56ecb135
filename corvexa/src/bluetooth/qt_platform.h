#pragma once
// The Bluetooth LE platform on QtBluetooth: the host adapters and their power
// state, discovery with the LE method, and GATT through QLowEnergyController.
// The Qt objects live on one thread of their own with an event loop; every
// operation is posted there and answered through its future.
#include <memory>

#include "bluetooth/ble_platform.h"

namespace corvexa {

std::shared_ptr<BlePlatform> make_qt_ble_platform();

}  // namespace corvexa
