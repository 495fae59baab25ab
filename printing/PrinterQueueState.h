#pragma once
// A Windows printer queue's state as the print watchers and the device menu set it, and the rule
// on which ports a bound queue may use.
#include <string>

#include "platform/Handle.h"

namespace printing {

// Sets the queue's work-offline attribute and its paused state to the values given, writing only
// what differs, and returns the queue's port name. With a null handle, or when the queue's data
// cannot be read, it changes nothing and returns "0". The spooler's answers to the writes are not
// looked at.
std::string SetPrinterState(platform::Handle queue, bool offline, bool paused);
// What SetPrinterState returns when the queue's data could not be read: no port is named so.
inline constexpr const char* kUnreadPort = "0";
// The queue's port name, or kUnreadPort; changes nothing.
std::string QueuePortName(platform::Handle queue);

// What the port rule says of a queue's port.
enum class PortVerdict {
  Accepted,
  Refused,  // a queue on it may not be connected automatically
  Unknown,  // the ports could not be listed: no reason to refuse, nor to accept
};

// Refused: a local, TCP/IP, LAN Manager or Internet port, except a local port whose name holds
// "COM". The first port whose name equals the text decides; a port the listing does not know is
// accepted, and so is a pool ("USB002,IP_10.0.0.50"), whose text names no port.
PortVerdict IsAutoConnectPort(const std::string& portName);

}  // namespace printing
