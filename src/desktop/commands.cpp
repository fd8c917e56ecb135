/*
 * Builds the command registry by passing one registry through each subsystem's registration
 * function in turn, then returns it to the caller, which gives it to the dispatcher.
 */
#include "desktop/commands.h"

#include "api/app_commands.h"
#include "api/bluetooth_commands.h"
#include "api/engineering_unlock.h"
#include "api/transport_commands.h"
#include "bluetooth/qt_platform.h"
#include "browser_service/browser_service_commands.h"
#include "firmware/firmware_commands.h"
#include "tools/gateway_commands.h"
#include "tools/gateway_load.h"
#include "tools/modbus_commands.h"

namespace belvarin::desktop {

api::CommandRegistry application_commands(std::shared_ptr<api::TransportServices> transport,
                                          std::shared_ptr<corvexa::BleLink> bluetooth) {
  // The run sequence passes the link it has also set as the transport manager's backend; a link
  // created here is not handed to that manager.
  if (!bluetooth) bluetooth = corvexa::BleLink::create(corvexa::make_qt_ble_platform());
  api::CommandRegistry registry;
  api::register_app_commands(registry);
  api::register_transport_commands(registry, transport);
  // Receives the same transport services as the registration above; the link is moved because this
  // is its last use.
  api::register_bluetooth_commands(registry, transport, std::move(bluetooth));
  api::register_firmware_commands(registry);
  api::register_engineering_unlock_commands(registry);
  api::register_modbus_commands(registry);
  api::register_gateway_commands(registry);
  api::register_gateway_load_command(registry);
  api::register_browser_service_commands(registry);
  return registry;
}

}  // namespace belvarin::desktop
