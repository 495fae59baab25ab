/*
 * Tests DeviceRows, which merges one server's listed devices into display rows, and the status
 * helpers SetDeviceStatusText and LookOfStatus. The fixture holds one server, a context whose
 * computer name stands for "this computer", and one DeviceRows that persists across Merge calls
 * inside a test. The device() helper gives every device the same vid and pid, so the serial alone
 * tells devices apart in the "vid - pid - serial" key. The tests cover status text, colour and
 * overlay, cleaning of direction marks from names, registered scanners, numbering of nameless
 * rows, deletion and add callbacks, updates in place, sort order, and keeping each server's rows
 * apart.
 */
#include <gtest/gtest.h>

#include "app/DeviceRows.h"
#include "app/ServerList.h"

namespace {

using app::DeviceData;
using app::ListedDevice;

// A maker and product both empty make the row a numbered "USB Device N"; otherwise the name reads
// "maker - product".
ListedDevice device(const std::string& port, const std::string& type, const std::string& maker,
                    const std::string& product, const std::string& serial = "S1") {
  ListedDevice d;
  d.port = port;
  d.vid = "04F9";
  d.pid = "0042";
  d.type = type;
  d.manufacturer = maker;
  d.product = product;
  d.serial = serial;
  return d;
}

class DeviceRowsTest : public ::testing::Test {
 protected:
  DeviceRowsTest() {
    server.name = "NUC-Office";
    server.ip = "192.168.1.20";
    server.mac = "00:11:22:33:44:55";
    server.bus = 7;
    server.storageMode = 1;
    ctx.computerName = "OFFICE-PC";
  }
  // Display names in the order rows() holds them, which is the sorted order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& r : rows.rows()) out.push_back(r.data->displayName);
    return out;
  }
  app::ServerData server;
  app::DeviceContext ctx;
  app::DeviceRows rows;
};

// Owner matching is case-sensitive: "office-pc" counts as another computer. A lock held here with
// type 1 still reads as available, and with type 2 as in use here. An unbound printer
// (printerIndex -1) with no lock is waiting to connect.
TEST_F(DeviceRowsTest, StatusTable) {
  struct Case {
    bool bound;
    int lockCount;
    std::string owner;
    int lockType;
    std::string status;
    std::uint32_t rgb;
    int overlay;
  } cases[] = {
      {false, 0, "", 0, " - Waiting to Connect", 0x0000FF, app::kNoOverlay},
      {false, 1, "LAB-PC", 2, " - In Use By (LAB-PC)", 0xFF0000, app::kOverlayHeldElsewhere},
      {true, 0, "", 0, " - Available for Use", 0x0000FF, app::kOverlayAvailable},
      {true, 1, "LAB-PC", 1, " - In Use By (LAB-PC)", 0xFF0000, app::kOverlayHeldElsewhere},
      {true, 1, "OFFICE-PC", 2, " - In Use By (OFFICE-PC)", 0x007E00, app::kOverlayHeldHere},
      {true, 1, "OFFICE-PC", 1, " - Available for Use", 0x0000FF, app::kOverlayAvailable},
      {false, 1, "OFFICE-PC", 1, " - In Use By (OFFICE-PC)", 0x007E00, app::kOverlayHeldHere},
      {true, 1, "office-pc", 1, " - In Use By (office-pc)", 0xFF0000, app::kOverlayHeldElsewhere},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, so no field carries over; printerIndex 0 stands for bound.
    DeviceData d;
    d.type = "PRINTER";
    d.printerIndex = c.bound ? 0 : -1;
    d.lockCount = c.lockCount;
    d.owner = c.owner;
    d.lockType = c.lockType;
    app::SetDeviceStatusText(d, ctx);
    EXPECT_EQ(d.status, c.status);
    const auto look = app::LookOfStatus(d, ctx.computerName);
    EXPECT_EQ(look.rgb, c.rgb) << c.status;
    EXPECT_EQ(look.overlay, c.overlay) << c.status;
  }
}

// A maker, product or holder that turns the text's direction turns only itself: the rest of the
// row, its tip and every sentence the name is put in read as written. Letters of a right-to-left
// script, and bytes that are no UTF-8, stay.
TEST_F(DeviceRowsTest, ANameCannotTurnTheDirectionOfTheTextAfterIt) {
  const struct {
    std::string written, shown;
  } cases[] = {
      {"Acme\u202E", "Acme"},                                  // right-to-left override
      {"\u202DAcme\u202C", "Acme"},                            // left-to-right override, pop
      {"\u202AAc\u202Bme", "Acme"},                            // embeddings
      {"\u2066A\u2067c\u2068m\u2069e", "Acme"},               // isolates and their end
      {"\u202E\u202E\u202E", ""},
      {"\xE2\x80", "\xE2\x80"},                              // cut short: no mark
      {"\xE2\x80\xAF\xE2\x81\xA5", "\xE2\x80\xAF\xE2\x81\xA5"},  // their neighbours
      {"\xD7\xA9\xD7\x9C\u200F", "\xD7\xA9\xD7\x9C\u200F"},     // Hebrew and a mark of its own
      {"\xB0\xB0\xE2\x80\xAE\xB0", "\xB0\xB0\xB0"},       // an 8-bit code page around one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // The same text goes into the maker, into the product after "P " and into the owner after
    // "LAB-PC", so the name, the status and the owner are all checked at once.
    auto item = device("1", "PRINTER", c.written, "P " + c.written);
    item.owner = "LAB-PC" + c.written;
    item.lockCount = 1;
    item.lockType = 2;
    app::DeviceRows one;
    one.Merge(server, {item}, ctx, nullptr);
    ASSERT_EQ(one.size(), 1u);
    const DeviceData& d = *one.rows()[0].data;
    // Only the derived texts (displayName, status) are cleaned; the stored manufacturer keeps
    // every byte.
    EXPECT_EQ(d.manufacturer, c.written) << "the record keeps what the server said";
    EXPECT_EQ(d.displayName, c.shown + " - P " + c.shown);
    EXPECT_EQ(d.status, " - In Use By (LAB-PC" + c.shown + ")");
  }
}

TEST_F(DeviceRowsTest, RegisteredUnknownDeviceBecomesABoundScanner) {
  // A registered entry matching the device's vid and pid turns an UNKNOWN device into a Scanner
  // that counts as bound, so it reads as available; the second device's pid differs, and its
  // unrecognised type "Gizmo" is stored as "UNKNOWN".
  ctx.registeredScanners = {"vid_04f9&pid_0042"};  // compared without case
  auto other = device("2", "Gizmo", "A", "B", "S2");
  other.pid = "0043";
  rows.Merge(server, {device("1", "UNKNOWN", "Acme", "Scan"), other}, ctx, nullptr);
  ASSERT_EQ(rows.size(), 2u);
  const DeviceData& scanner = *rows.rows()[0].data;
  EXPECT_EQ(scanner.type, "Scanner");
  EXPECT_EQ(rows.rows()[0].picture, app::kPictureScanner);
  EXPECT_EQ(scanner.status, " - Available for Use");
  EXPECT_EQ(rows.rows()[1].data->type, "UNKNOWN");  // an unknown type text
}

// Port 1 vanishes on the second merge and frees number 1; the new port-3 device then takes the
// lowest free number, 1, while the port-2 row keeps number 2 and stays first.
TEST_F(DeviceRowsTest, NamelessDevicesAreNumberedAndNumbersAreReused) {
  rows.Merge(server, {device("1", "PRINTER", "", "", "A"), device("2", "PRINTER", "", "", "B")},
             ctx, nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"USB Device 1", "USB Device 2"}));
  rows.Merge(server, {device("2", "PRINTER", "", "", "B")}, ctx, nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"USB Device 2"}));
  rows.Merge(server, {device("2", "PRINTER", "", "", "B"), device("3", "PRINTER", "", "", "C")},
             ctx, nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"USB Device 2", "USB Device 1"}));
}

TEST_F(DeviceRowsTest, TwoAdjacentRowsVanishTogetherAndTheLastDeletionIsReported) {
  int deleted = 0;
  bool lastSeen = false;
  // lastSeen accumulates, since only the final deletion, when the list becomes empty, is expected
  // to report wasLast.
  rows.onDeleted = [&](const DeviceData&, bool wasLast) {
    ++deleted;
    lastSeen = lastSeen || wasLast;
  };
  rows.Merge(server, {device("1", "PRINTER", "A", "P", "1"), device("2", "PRINTER", "A", "Q", "2"),
                      device("3", "PRINTER", "A", "R", "3")},
             ctx, nullptr);
  // Dropping ports 1 and 2 in one merge fires two deletions.
  rows.Merge(server, {device("3", "PRINTER", "A", "R", "3")}, ctx, nullptr);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(names(), (std::vector<std::string>{"A - R"}));
  rows.Merge(server, {}, ctx, nullptr);
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(lastSeen);
}

TEST_F(DeviceRowsTest, AnotherDeviceOnTheSamePortGetsARowOfItsOwn) {
  // Same port, different serial: a different key, so the old row is deleted and a new one added.
  rows.Merge(server, {device("1", "PRINTER", "", "", "OLD")}, ctx, nullptr);
  std::vector<std::string> added;
  rows.Merge(server, {device("1", "SCANNER", "", "", "NEW")}, ctx,
             [&](const DeviceData& d) { added.push_back(d.displayName); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.rows()[0].data->serial, "NEW");
  // The old row's number is freed before the new row is numbered, so the replacement is again "USB
  // Device 1".
  EXPECT_EQ(added, (std::vector<std::string>{"USB Device 1"}));  // the old number was freed first
}

// The same key again updates the row in place: no add callback, the bus comes from the server as
// it is now (9), the status is recomputed and the display name stays.
TEST_F(DeviceRowsTest, UpdatesKeepTheNameAndTakeTheCurrentBus) {
  rows.Merge(server, {device("1", "PRINTER", "Brother", "HL")}, ctx, nullptr);
  server.bus = 9;
  auto changed = device("1", "PRINTER", "Brother", "HL");
  changed.owner = "LAB-PC";
  changed.lockCount = 1;
  changed.lockType = 2;
  int added = 0;
  rows.Merge(server, {changed}, ctx, [&](const DeviceData&) { ++added; });
  EXPECT_EQ(added, 0);
  const DeviceData& d = *rows.rows()[0].data;
  EXPECT_EQ(d.bus, 9);
  EXPECT_EQ(d.status, " - In Use By (LAB-PC)");
  EXPECT_EQ(d.displayName, "Brother - HL");
}

TEST_F(DeviceRowsTest, MassStorageCarriesTheStorageModeAndSortOrder) {
  server.storageMode = 0;
  // With storageMode 0 the mass-storage row gets printerIndex 0. Rows sort by type text, and
  // within PRINTER port 10 sorts before port 9.
  rows.Merge(server,
             {device("9", "PRINTER", "HP", "LaserJet", "a"), device("10", "PRINTER", "HP", "LaserJet", "b"),
              device("3", "UNKNOWN", "A", "A", "c"), device("4", "MFP", "Z", "Z", "d"),
              device("5", "Mass Storage", "Z", "Z", "e"), device("6", "SCANNER", "A", "A", "f")},
             ctx, nullptr);
  std::vector<std::string> order;
  for (const auto& r : rows.rows()) order.push_back(r.data->type + ":" + r.data->port);
  EXPECT_EQ(order, (std::vector<std::string>{"Mass Storage:5", "MFP:4", "PRINTER:10", "PRINTER:9",
                                             "SCANNER:6", "UNKNOWN:3"}));
  EXPECT_EQ(rows.rows()[0].data->printerIndex, 0);
  EXPECT_EQ(rows.rows()[0].picture, app::kPictureStorage);
}

// An empty list from the second server removes only that server's rows. FindDeviceRow needs the
// server name, address and key to match, so an empty name finds nothing.
TEST_F(DeviceRowsTest, OnlyTheServersOwnRowsAreTouched) {
  app::ServerData other = server;
  other.name = "NUC-Lab";
  other.ip = "192.168.1.30";
  rows.Merge(server, {device("1", "PRINTER", "A", "B")}, ctx, nullptr);
  rows.Merge(other, {device("1", "PRINTER", "A", "B")}, ctx, nullptr);
  rows.Merge(other, {}, ctx, nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.rows()[0].data->serverName, "NUC-Office");
  EXPECT_NE(rows.FindDeviceRow("NUC-Office", "192.168.1.20", "04F9 - 0042 - S1"), nullptr);
  EXPECT_EQ(rows.FindDeviceRow("", "192.168.1.20", "04F9 - 0042 - S1"), nullptr);
}

}  // namespace
