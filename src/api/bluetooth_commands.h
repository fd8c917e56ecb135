#pragma once
// The Bluetooth LE commands: scanning and its stop, connect and disconnect of
// the process's one Bluetooth link through the transport manager, its status,
// and sending and receiving outside the transport commands.
#include <memory>

#include "api/command_registry.h"
#include "api/transport_commands.h"
#include "bluetooth/ble_link.h"
#include "link/config_json.h"

namespace belvarin::api {

inline constexpr const char* kBluetoothScanUpdateEvent = "bluetooth_scan_update";

// The argument of `connect_bluetooth` {device_id, service_uuid,
// rx_characteristic_uuid, tx_characteristic_uuid} (an object, or an array of
// the four in that order) as the connect configuration: a UUID that is
// missing, null or only white space counts as not given.
corvexa::Expected<corvexa::BluetoothConnectConfig> read_bluetooth_config_dto(const corvexa::JsonNode& value);

// `link` is the one the transport manager's Bluetooth opener drives.
void register_bluetooth_commands(CommandRegistry& registry, std::shared_ptr<TransportServices> transport,
                                 std::shared_ptr<corvexa::BleLink> link);

}  // namespace belvarin::api
