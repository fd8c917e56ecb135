#pragma once
// The application's command registry as the run sequence installs it: every
// subsystem's rows, one line per subsystem.
#include <memory>

#include "api/command_registry.h"
#include "bluetooth/ble_link.h"

namespace belvarin::api {
struct TransportServices;
}

namespace belvarin::desktop {

// `bluetooth`: the link the transport manager's Bluetooth opener drives
// (nothing: a link over the QtBluetooth platform).
api::CommandRegistry application_commands(std::shared_ptr<api::TransportServices> transport,
                                          std::shared_ptr<corvexa::BleLink> bluetooth = nullptr);

}  // namespace belvarin::desktop
