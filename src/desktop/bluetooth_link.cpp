/*
 * Picks the platform under the Bluetooth link: the fake when a scenario is given and loads,
 * otherwise QtBluetooth.
 */
#include "desktop/bluetooth_link.h"

#include "bluetooth/fake_platform.h"
#include "bluetooth/qt_platform.h"
#include "core/log.h"

namespace belvarin::desktop {

std::shared_ptr<corvexa::BleLink> make_bluetooth_link(const std::optional<std::string>& scenario) {
  // A variable that is set but empty counts as unset, so the real platform is used without a log
  // line.
  if (scenario && !scenario->empty()) {
    auto fake = corvexa::load_fake_ble_scenario(*scenario);
    if (fake) {
      logging::warn("app_lib::desktop", std::string(kTestBluetoothVariable) + ": Bluetooth runs on the test fake of " +
                                            *scenario);
      return corvexa::BleLink::create(*fake);
    }
    logging::error("app_lib::desktop", std::string(kTestBluetoothVariable) + ": " + fake.error());
  }
  return corvexa::BleLink::create(corvexa::make_qt_ble_platform());
}

}  // namespace belvarin::desktop
