// The services a window test's program uses, installed for the test's lifetime: its clock, the
// driver, the system and network of its computer, the firewall (which says nothing), and the
// message boxes.
#pragma once

#include <string>

#include "app/Dialogs.h"
#include "core/Firewall.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "platform/Firewall.h"
#include "platform/SystemInfo.h"
#include "platform/UdpNetwork.h"

namespace test {

class OfficeServices {
 public:
  OfficeServices(platform::Clock& clock, platform::DeviceIo& driver, platform::SystemInfo& system,
                 platform::UdpNetwork& udp, platform::Firewall& firewall, app::MessageBoxes& boxes) {
    platform::setClock(&clock);
    platform::setDeviceIo(&driver);
    platform::setSystemInfo(&system);
    platform::setUdpNetwork(&udp);
    platform::setFirewall(&firewall);
    core::setFirewallOutput([](const std::string&) {});
    app::setMessageBoxes(&boxes);
  }
  ~OfficeServices() {
    app::setMessageBoxes(nullptr);
    core::setFirewallOutput({});
    platform::setFirewall(nullptr);
    platform::setUdpNetwork(nullptr);
    platform::setSystemInfo(nullptr);
    platform::setDeviceIo(nullptr);
    platform::setClock(nullptr);
  }
  OfficeServices(const OfficeServices&) = delete;
  OfficeServices& operator=(const OfficeServices&) = delete;
};

}  // namespace test
