#pragma once
// A Bluetooth LE link over the scriptable platform, whose one adapter already
// knows one device (as after a scan).
#include <memory>
#include <string>

#include "bluetooth/ble_link.h"
#include "bluetooth/fake_platform.h"

namespace corvexa::test {

// The link's bounds run this many times as fast, so the tests wait less.
constexpr double kBleScale = 0.05;

inline BleTimings scaled_ble_timings() {
  BleTimings t;
  t.scale = kBleScale;
  return t;
}

struct FakeBleRig {
  std::shared_ptr<FakeBlePlatform> platform = std::make_shared<FakeBlePlatform>();
  std::shared_ptr<FakeBleAdapter> adapter = std::make_shared<FakeBleAdapter>();
  std::shared_ptr<FakeBleDevice> device;
  std::shared_ptr<BleLink> link;

  FakeBleRig(const std::string& address, BleTimings timings = scaled_ble_timings())
      : device(std::make_shared<FakeBleDevice>(address, "K-VAK-1", -60)) {
    platform->add_adapter(adapter);
    adapter->remember(device);
    link = BleLink::create(platform, timings);
  }
};

}  // namespace corvexa::test
