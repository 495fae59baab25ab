#include "printing/PrinterQueueState.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

#include "core/TextCase.h"
#include "platform/PrintSpooler.h"

namespace printing {
namespace {

using platform::PrintSpooler;
using platform::SpoolerAnswer;

// A spooler that claims to need more than this is not believed: the buffer "cannot be had".
constexpr std::uint32_t kMaxAnswerBytes = 16u << 20;

bool usableSize(const SpoolerAnswer& size) { return size.needed != 0 && size.needed <= kMaxAnswerBytes; }

}  // namespace

namespace {

// The queue's level-2 information; false when it cannot be read.
bool readQueue(platform::Handle queue, platform::PrinterInfo& info) {
  if (queue == platform::kInvalidHandle || queue == 0) return false;
  PrintSpooler& spooler = platform::printSpooler();
  const SpoolerAnswer size = spooler.GetPrinter(queue, 0, info);
  return usableSize(size) && spooler.GetPrinter(queue, size.needed, info).ok;
}

PortVerdict verdictOf(const std::vector<platform::PortInfo>& ports, std::string_view portName) {
  const auto port = std::find_if(ports.begin(), ports.end(), [&](const platform::PortInfo& p) {
    return core::EqualNoCase(p.name, portName);
  });
  if (port == ports.end()) return PortVerdict::Accepted;
  const std::string& description = port->description;
  constexpr std::array<std::string_view, 3> kNetworkPorts = {"TCP/IP Port", "LAN Manager",
                                                             "Internet Port"};
  const bool network = std::any_of(kNetworkPorts.begin(), kNetworkPorts.end(),
                                   [&](std::string_view kind) { return core::Contains(description, kind); });
  if (network) return PortVerdict::Refused;
  // A serial port is a local port the watcher may drive; other local ports are not.
  if (core::Contains(description, "Local Port") && !core::Contains(core::UpperCase(std::string(portName)), "COM"))
    return PortVerdict::Refused;
  return PortVerdict::Accepted;
}

}  // namespace

std::string SetPrinterState(platform::Handle queue, bool offline, bool paused) {
  platform::PrinterInfo info;
  if (!readQueue(queue, info)) return kUnreadPort;
  PrintSpooler& spooler = platform::printSpooler();
  const bool isOffline = (info.attributes & platform::kPrinterAttributeWorkOffline) != 0;
  if (isOffline != offline) {
    info.attributes ^= platform::kPrinterAttributeWorkOffline;
    spooler.SetPrinter(queue, info);
  }
  const bool isPaused = (info.status & platform::kPrinterStatusPaused) != 0;
  if (paused && !isPaused) spooler.ControlPrinter(queue, platform::kPrinterControlPause);
  if (!paused && isPaused) spooler.ControlPrinter(queue, platform::kPrinterControlResume);
  return info.portName;
}

std::string QueuePortName(platform::Handle queue) {
  platform::PrinterInfo info;
  return readQueue(queue, info) ? info.portName : kUnreadPort;
}

PortVerdict IsAutoConnectPort(const std::string& portName) {
  PrintSpooler& spooler = platform::printSpooler();
  std::vector<platform::PortInfo> ports;
  const SpoolerAnswer size = spooler.EnumPorts(0, ports);
  // An empty listing needs no bytes and succeeds: no port is known, so none is refused.
  const bool listed = (size.ok && size.needed == 0) ||
                      (usableSize(size) && spooler.EnumPorts(size.needed, ports).ok);
  if (!listed) return PortVerdict::Unknown;
  // A pool's text ("USB002,IP_10.0.0.50") is no port's name, so it is looked up as it stands.
  return verdictOf(ports, portName);
}

}  // namespace printing
