/*
 * Talks to the virtual bus driver through device control requests. The control device's interface
 * is found by walking its class's listed interfaces and opened overlapped. Each bus device's
 * interface is opened for reading and asked for its server address at once. Every request goes
 * through issue, which zeroes the returned count and hands one buffer, used for both input and
 * output, to the platform's device I/O. Replies are read only within the returned byte count,
 * through Cursor for device lists and explicit length checks elsewhere. LockRequest and UseRequest
 * lay out the six-byte inputs some bus requests take.
 */
#include "core/DriverInterface.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Clock.h"
#include "platform/DeviceIo.h"

namespace core {
namespace {

using Bytes = std::span<const std::uint8_t>;

// A bounded reader over the bytes the driver returned: every read says whether it fitted.
class Cursor {
 public:
  explicit Cursor(Bytes bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}
  std::size_t at() const { return at_; }
  // The at_ <= size test comes first so size - at_ cannot wrap when a cursor starts past the end,
  // as ParseServerList and ParseDeviceListReply do at 8 on replies of 5 to 7 bytes; every read
  // then fails.
  bool has(std::size_t n) const { return at_ <= bytes_.size() && bytes_.size() - at_ >= n; }
  bool skip(std::size_t n) {
    if (!has(n)) return false;
    at_ += n;
    return true;
  }
  std::optional<std::int8_t> signedByte() {
    if (!has(1)) return std::nullopt;
    return static_cast<std::int8_t>(bytes_[at_++]);
  }
  std::optional<std::uint16_t> word() {
    if (!has(2)) return std::nullopt;
    // Little-endian: bytes 0x34 0x12 read as 0x1234.
    const auto v = static_cast<std::uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return v;
  }
  // A slot: four bytes of which the first counts.
  std::optional<std::int8_t> slot() {
    if (!has(4)) return std::nullopt;
    // A first byte of 0xFF reads as -1, which every caller rejects as a length.
    const auto v = static_cast<std::int8_t>(bytes_[at_]);
    at_ += 4;
    return v;
  }
  // n bytes as text, of which at most `keep` are kept.
  std::optional<std::string> text(std::size_t n, std::size_t keep) {
    if (!has(n)) return std::nullopt;
    // The cursor moves by all n bytes even when fewer are kept.
    std::string s = CutAtWholeCharacter(
        std::string_view(reinterpret_cast<const char*>(bytes_.data() + at_), n), keep);
    at_ += n;
    return s;
  }
  const std::uint8_t* here() const { return bytes_.data() + at_; }

 private:
  Bytes bytes_;
  std::size_t at_;
};

// The buffer holds the four digits and the ending zero with room to spare; 0x04B8 gives "04B8".
std::string hex4(std::uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

bool issue(Handle h, std::uint32_t code, std::span<std::uint8_t> buffer, std::uint32_t in,
             std::uint32_t out, std::uint32_t& returned) {
  // Zeroed first so a failed request leaves no count from an earlier call.
  returned = 0;
  return platform::deviceIo().Control(h, code, buffer, in, out, returned);
}

// The first listed interface of a class that can be read, by the index walk: a failed index is
// skipped, the end of the listing stops the walk.
template <typename Visit>
bool walkInterfaces(const char* classGuid, Visit visit) {
  const auto slots = platform::deviceIo().ListInterfaces(classGuid);
  // A listing that cannot be made is false; an empty listing is still true.
  if (!slots) return false;
  // At most kMaxInterfaces slots are looked at; a visitor returning false ends the walk, as
  // OpenControlDevice's does after the first path.
  for (int i = 0; i < kMaxInterfaces && i < static_cast<int>(slots->size()); ++i) {
    const auto& slot = (*slots)[static_cast<std::size_t>(i)];
    if (slot.status != platform::InterfaceStatus::Ok) continue;
    if (!visit(slot.path)) break;
  }
  return true;
}

// Item layout, in read order: port (signed byte), vendor and product ids (two little-endian bytes
// each), lock type and lock count (a byte each), five length slots, the five texts they size, a
// signed sub-item count, then per sub-item two length slots and the bytes they count, which are
// skipped. Any read that does not fit, or a negative length, drops the item.
std::optional<DeviceListItem> parseDeviceItem(Cursor& c) {
  DeviceListItem item;
  const auto port = c.signedByte();
  const auto vid = c.word();
  const auto pid = c.word();
  const auto lockType = c.signedByte();
  const auto lockCount = c.signedByte();
  if (!port || !vid || !pid || !lockType || !lockCount) return std::nullopt;
  // A port byte of 0xFF reads as -1 and becomes "-1".
  item.port = std::to_string(*port);
  item.vid = hex4(*vid);
  item.pid = hex4(*pid);
  item.lockType = *lockType;
  item.lockCount = *lockCount;
  std::array<std::int8_t, 5> lengths{};
  for (auto& l : lengths) {
    const auto v = c.slot();
    if (!v || *v < 0) return std::nullopt;
    l = *v;
  }
  std::string* texts[] = {&item.type, &item.owner, &item.manufacturer, &item.product, &item.serial};
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    // A 70-byte product name moves the cursor 70 bytes and keeps at most kMaxTextBytes (63) of
    // them.
    const auto t = c.text(static_cast<std::size_t>(lengths[i]), kMaxTextBytes);
    if (!t) return std::nullopt;
    *texts[i] = *t;
  }
  const auto subItems = c.signedByte();
  if (!subItems) return std::nullopt;
  // A zero or negative count skips the loop, so the item ends right after its texts.
  for (int k = 0; k < *subItems; ++k) {
    const auto a = c.slot();
    const auto b = c.slot();
    // Each length is 0 to 127 here, so their sum cannot overflow the skip.
    if (!a || !b || *a < 0 || *b < 0 ||
        !c.skip(static_cast<std::size_t>(*a) + static_cast<std::size_t>(*b)))
      return std::nullopt;
  }
  return item;
}

}  // namespace

namespace {

// Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes of the UTF-8 character a lead byte starts; 0 for a byte that starts none.
std::size_t utf8Length(char c) {
  const auto b = static_cast<unsigned char>(c);
  // 0xC0, 0xC1, bytes from 0xF5 up, continuation bytes and ASCII all give 0.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

// Example: "aé" is 61 C3 A9 and keep is 2. The walk stops at once because C3 is no continuation
// byte, lead drops to 1, C3 gives length 2, and 1 + 2 passes the cut but fits the text; A9 is a
// continuation byte, so the split holds and "a" is returned.
std::string CutAtWholeCharacter(std::string_view text, std::size_t keep) {
  if (text.size() <= keep) return std::string(text);
  // The last character that starts before the cut: its lead byte at most three bytes back.
  std::size_t lead = keep;
  while (lead > 0 && keep - lead < 3 && continuationByte(text[lead - 1])) --lead;
  // Only continuation bytes before the cut: no lead byte to find, so the plain cut stands.
  if (lead == 0) return std::string(text.substr(0, keep));
  --lead;
  const std::size_t length = utf8Length(text[lead]);
  // Only a UTF-8 character the cut splits goes whole; other bytes (an 8-bit code page's) stay.
  bool split = length > 0 && lead + length > keep && lead + length <= text.size();
  for (std::size_t i = keep; split && i < lead + length; ++i) split = continuationByte(text[i]);
  return std::string(text.substr(0, split ? lead : keep));
}

std::uint8_t PortByte(const std::string& port) {
  // atoi's reading: leading blanks, a sign, digits; anything else ends the number.
  const long v = std::strtol(port.c_str(), nullptr, 10);
  return static_cast<std::uint8_t>(static_cast<unsigned long>(v) & 0xFF);
}

// inet_addr gives the address in network byte order; text it cannot read gives INADDR_NONE.
std::uint32_t IpToNetwork(const std::string& ip) { return inet_addr(ip.c_str()); }

std::string IpText(const std::uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

void FormatVersion(const std::uint8_t* reply, std::string& version, std::string& shortVersion) {
  // Each part is read as signed, so 0xFF shows as -1. Callers make sure at least 7 bytes came
  // back.
  const auto part = [&](int i) { return std::to_string(static_cast<std::int8_t>(reply[i])); };
  // Bytes 4 to 6 holding 2, 1, 7 give "2.1.7" and "2.7".
  version = part(4) + "." + part(5) + "." + part(6);
  shortVersion = part(4) + "." + part(6);
}

std::vector<std::uint8_t> LockRequest(const std::string& port, std::uint8_t lockType,
                                      std::uint32_t seconds) {
  // Port byte, the seconds as four little-endian bytes, then the lock type: 3600 seconds gives 10
  // 0E 00 00 after the port.
  return {PortByte(port),
          static_cast<std::uint8_t>(seconds & 0xFF),
          static_cast<std::uint8_t>((seconds >> 8) & 0xFF),
          static_cast<std::uint8_t>((seconds >> 16) & 0xFF),
          static_cast<std::uint8_t>((seconds >> 24) & 0xFF),
          lockType};
}

std::vector<std::uint8_t> UseRequest(const std::string& port, std::uint8_t kind,
                                     const std::string& ip) {
  std::vector<std::uint8_t> r(6, 0);
  r[0] = PortByte(port);
  r[1] = kind;
  if (!ip.empty()) {
    const std::uint32_t addr = IpToNetwork(ip);
    std::memcpy(r.data() + 2, &addr, 4);
  }
  return r;
}

void OpenControlDevice(Handle& control) {
  std::optional<std::string> path;
  walkInterfaces(GUID_DEVINTERFACE_MASTERBUS, [&](const std::string& p) {
    path = p;
    return false;
  });
  // With no readable interface, control is left as the caller set it.
  if (!path) return;
  control = platform::deviceIo().Open(*path, platform::kGenericRead | platform::kGenericWrite,
                                      /*overlapped=*/true);
}

int OpenBusDevices(std::vector<BusDevice>& buses) {
  std::vector<BusDevice> opened;
  const bool listed = walkInterfaces(GUID_DEVINTERFACE_TCPBUS, [&](const std::string& p) {
    // Opened for reading data and not overlapped. An interface that fails to open is passed over
    // and the walk goes on.
    const Handle h = platform::deviceIo().Open(p, platform::kFileReadData, /*overlapped=*/false);
    if (h != platform::kInvalidHandle) {
      BusDevice bus{h, {}, p};
      // A failed address reply leaves serverIp empty, but the bus is still kept.
      GetBusServerIp(h, bus.serverIp);
      opened.push_back(std::move(bus));
    }
    return true;
  });
  // When the class cannot be listed, the caller's vector is left as it was; otherwise it is
  // replaced, even by an empty list.
  if (!listed) return -1;
  buses = std::move(opened);
  return static_cast<int>(buses.size());
}

// Reply layout: the signed count is at byte 4 and items start at byte 8. Each item has 22 fixed
// bytes (address at 0 to 3, status at 4, MAC at 8 to 13, storage mode at 14, name length at 18)
// followed by the name.
std::optional<std::vector<ServerListEntry>> ParseServerList(Bytes reply) {
  std::vector<ServerListEntry> out;
  // Too short to hold a count: an empty list, not a failure.
  if (reply.size() < 5) return out;
  const int count = static_cast<std::int8_t>(reply[4]);
  Cursor c(reply, 8);
  for (int i = 0; i < count && i < kMaxServers; ++i) {
    // A partial item ends the list; the items already read are kept.
    if (!c.has(22)) break;
    const std::uint8_t* item = c.here();
    const int nameLength = static_cast<std::int8_t>(item[18]);
    if (nameLength < 0 || !c.has(22 + static_cast<std::size_t>(nameLength))) break;
    ServerListEntry e;
    e.ip = IpText(item);
    e.status = std::to_string(static_cast<std::int8_t>(item[4]));
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", item[8], item[9], item[10],
                  item[11], item[12], item[13]);
    e.mac = mac;
    e.storageMode = static_cast<std::int8_t>(item[14]);
    e.name.assign(reinterpret_cast<const char*>(item + 22), static_cast<std::size_t>(nameLength));
    c.skip(22 + static_cast<std::size_t>(nameLength));
    out.push_back(std::move(e));
  }
  // A count above zero with not one readable item marks the reply as unreadable.
  if (count > 0 && out.empty()) return std::nullopt;
  return out;
}

int GetServerList(Handle control, std::vector<ServerListEntry>& servers) {
  std::array<std::uint8_t, kServerListBytes> buffer{};
  std::uint32_t returned = 0;
  bool ok = false;
  // A driver that has no list yet gets a second chance a second later; each miss waits once.
  for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
    ok = issue(control, IOCTL_MASTERBUS_GET_SERVER_LIST, buffer, kServerListBytes,
               kServerListBytes, returned) &&
         buffer[0] != 0;
    // The wait also follows the second miss, so a double failure costs two seconds.
    if (!ok) platform::clock().sleepMs(1000);
  }
  // A count above the buffer is refused before any span is made. On -1, servers is left as it was.
  if (!ok || returned > kServerListBytes) return -1;
  const auto parsed = ParseServerList(std::span(buffer.data(), returned));
  if (!parsed) return -1;
  servers = *parsed;
  return static_cast<int>(servers.size());
}

bool AttachServer(Handle control, const std::string& serverIp) {
  // The reply room is never read; it is cleared all the same so no stale stack bytes reach the
  // driver.
  std::array<std::uint8_t, kSmallReplyBytes> buffer{};
  const std::uint32_t addr = IpToNetwork(serverIp);
  std::memcpy(buffer.data(), &addr, 4);
  std::uint32_t returned = 0;
  return issue(control, IOCTL_MASTERBUS_ATTACH_SERVER, buffer, 4, kSmallReplyBytes, returned);
}

void CancelEventRead(Handle control, const std::string&) {
  std::array<std::uint8_t, kSmallReplyBytes> buffer{};
  std::uint32_t returned = 0;
  // The result is not checked, and the string argument is never read.
  issue(control, IOCTL_MASTERBUS_CANCEL_READ, buffer, kSmallReplyBytes, kSmallReplyBytes,
          returned);
}

namespace {

void getVersion(Handle h, std::uint32_t code, std::string& version, std::string& shortVersion) {
  std::array<std::uint8_t, kSmallReplyBytes> buffer{};
  std::uint32_t returned = 0;
  // The first byte must be nonzero and bytes 4 to 6 must have come back; otherwise both texts stay
  // as the caller had them.
  if (!issue(h, code, buffer, kSmallReplyBytes, kSmallReplyBytes, returned) || buffer[0] == 0 ||
      returned > kSmallReplyBytes || returned < 7)
    return;
  FormatVersion(buffer.data(), version, shortVersion);
}

bool portRequest(Handle bus, std::uint32_t code, const std::string& port) {
  std::array<std::uint8_t, 1> buffer{PortByte(port)};
  std::uint32_t returned = 0;
  return issue(bus, code, buffer, 1, 1, returned);
}

// Taken by value because issue needs a writable buffer; both builders make exactly six bytes.
bool sixByteRequest(Handle bus, std::uint32_t code, std::vector<std::uint8_t> request) {
  std::uint32_t returned = 0;
  return issue(bus, code, request, 6, 6, returned);
}

}  // namespace

void GetDriverVersion(Handle control, std::string& version, std::string& shortVersion) {
  getVersion(control, IOCTL_MASTERBUS_GET_VERSION, version, shortVersion);
}

bool ControlDeviceGone(Handle control) {
  if (control == platform::kInvalidHandle) return true;
  std::array<std::uint8_t, kSmallReplyBytes> buffer{};
  std::uint32_t returned = 0;
  // Any success means the device is still there.
  if (issue(control, IOCTL_MASTERBUS_GET_VERSION, buffer, kSmallReplyBytes, kSmallReplyBytes, returned))
    return false;
  // Any failure other than the device-gone error reads as the device still being present.
  return platform::deviceIo().LastError() == platform::kErrorDeviceGone;
}

void GetBusVersion(Handle bus, std::string& version, std::string& shortVersion) {
  getVersion(bus, IOCTL_TCPBUS_GET_VERSION, version, shortVersion);
}

void GetBusServerIp(Handle bus, std::string& ip) {
  std::array<std::uint8_t, kSmallReplyBytes> buffer{};
  std::uint32_t returned = 0;
  // The address lies at bytes 4 to 7, so 8 bytes must have come back; otherwise ip is left as it
  // was.
  if (!issue(bus, IOCTL_TCPBUS_GET_SERVER_ADDRESS, buffer, kSmallReplyBytes, kSmallReplyBytes,
               returned) ||
      buffer[0] == 0 || returned > kSmallReplyBytes || returned < 8)
    return;
  ip = IpText(buffer.data() + 4);
}

bool LinkDevice(Handle bus, const std::string& port, const std::string&) {
  return portRequest(bus, IOCTL_TCPBUS_LINK_DEVICE, port);
}

bool UnlinkDevice(Handle bus, const std::string& port) {
  return portRequest(bus, IOCTL_TCPBUS_UNLINK_DEVICE, port);
}

bool LockDevice(Handle bus, const std::string& port, std::uint8_t lockType, std::uint32_t seconds) {
  return sixByteRequest(bus, IOCTL_TCPBUS_LOCK_DEVICE, LockRequest(port, lockType, seconds));
}

bool UnlockDevice(Handle bus, const std::string& port, std::uint8_t lockType,
                  std::uint32_t seconds) {
  return sixByteRequest(bus, IOCTL_TCPBUS_UNLOCK_DEVICE, LockRequest(port, lockType, seconds));
}

bool RequestUse(Handle bus, const std::string& port, std::uint8_t kind, const std::string& ip,
                const std::string&) {
  return sixByteRequest(bus, IOCTL_TCPBUS_REQUEST_TO_USE, UseRequest(port, kind, ip));
}

std::optional<std::vector<DeviceListItem>> ParseDeviceListReply(Bytes buffer,
                                                                std::uint32_t returned) {
  // A count above the room is refused. Below it, the view is also held to the buffer's own size.
  if (returned > kDeviceListBytes) return std::nullopt;
  const Bytes reply = buffer.first(std::min<std::size_t>(returned, buffer.size()));
  std::vector<DeviceListItem> items;
  if (reply.size() < 5) return items;
  const int count = static_cast<std::int8_t>(reply[4]);
  // As in the server list, the count is at byte 4 and items start at byte 8.
  Cursor c(reply, 8);
  for (int i = 0; i < count; ++i) {
    auto item = parseDeviceItem(c);
    // An unreadable item ends the list, so an unreadable first item gives an empty list, not
    // nullopt.
    if (!item) break;
    items.push_back(std::move(*item));
  }
  return items;
}

std::optional<std::vector<DeviceListItem>> GetDeviceList(Handle bus) {
  std::vector<std::uint8_t> buffer(kDeviceListBytes, 0);
  std::uint32_t returned = 0;
  if (!issue(bus, IOCTL_TCPBUS_GET_DEVICE_LIST, buffer, kDeviceListBytes, kDeviceListBytes,
               returned))
    return std::nullopt;
  return ParseDeviceListReply(buffer, returned);
}

// Only the first count bytes are read. Code 1 holds the server address at 9 to 12. Code 4 holds
// the kind at 1, the port at 2, the server address at 3 to 6, the asking address at 7 to 10, the
// user name's length at 11 and the name from 15.
DriverEvent ParseDriverEvent(Bytes buffer, std::int32_t count) {
  DriverEvent e;
  if (count <= 0) return e;
  const Bytes record =
      buffer.first(std::min<std::size_t>(static_cast<std::size_t>(count), buffer.size()));
  if (record.empty()) return e;
  const int code = record[0];
  switch (code) {
    case UPDATE_DEVICE_LIST:
      if (record.size() < 13) return e;
      e.serverIp = IpText(record.data() + 9);
      break;
    case OP_UBUS_REQUEST_TO_USE_DEVICE: {
      if (record.size() < 15) return e;
      e.kind = record[1];
      e.port = std::to_string(static_cast<std::int8_t>(record[2]));
      e.serverIp = IpText(record.data() + 3);
      e.askingIp = IpText(record.data() + 7);
      const std::size_t m = record[11];
      // A name that runs past the record leaves askingUser empty but keeps the event.
      if (record.size() >= 15 + m) e.askingUser.assign(reinterpret_cast<const char*>(record.data() + 15), m);
      break;
    }
    // These codes carry no fields here; only the code is kept.
    case UPDATE_BUS_LIST:
    case UPDATE_IP:
    case OP_UBUS_AUDIO_DATA:
      break;
    default:
      return e;
  }
  // Set only after the fields are read, so a record too short for them stays NO_EVENT.
  e.code = code;
  return e;
}

}  // namespace core
