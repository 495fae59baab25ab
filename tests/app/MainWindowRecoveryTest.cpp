// The main window when its simulated host goes away and comes back, offscreen, with the host run
// in process: the network shows as not ready meanwhile, and afterwards the rows return and work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

#include <QApplication>
#include <sqlite3.h>

#include "app/Dialogs.h"
#include "app/TEjectDeviceDlg.h"
#include "app/TMainFm.h"
#include "core/DriverInterface.h"
#include "core/MessageTable.h"
#include "core/SettingsStore.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "platform/UiDispatcher.h"
#include "sim/InProcessDeviceIo.h"
#include "sim/Scenario.h"
#include "sim/World.h"
#include "app/ServerList.h"
#include "support/OfficeComputer.h"
#include "support/HeldRegistry.h"
#include "support/TempRegistry.h"
#include "support/PumpUntil.h"

namespace {

int argc = 1;
char programName[] = "test_gui_recovery";
char* argv[] = {programName, nullptr};

const char* kScenario = R"({
  "hosts": [{"name": "OFFICE-PC", "ip": "192.168.1.10"}],
  "servers": [
    {"ip": "192.168.1.20", "mac": "00:1A:2B:3C:4D:5E", "name": "NUS-Office", "status": 1,
     "devices": [{"port": 1, "vid": "04F9", "pid": "0042", "type": "PRINTER", "serial": "E1"}]}
  ]
})";

// No host to reach: every call fails at once, as a device that is gone.
class HostDown final : public platform::DeviceIo {
 public:
  std::optional<std::vector<platform::InterfaceSlot>> ListInterfaces(std::string_view) override {
    return std::nullopt;
  }
  platform::Handle Open(std::string_view, std::uint32_t, bool) override { return platform::kInvalidHandle; }
  void Close(platform::Handle) override {}
  bool Control(platform::Handle, std::uint32_t, std::span<std::uint8_t>, std::uint32_t, std::uint32_t,
               std::uint32_t& returned) override {
    returned = 0;
    return false;
  }
  platform::ReadStatus BeginRead(platform::Handle, std::span<std::uint8_t>, std::uint32_t& returned) override {
    returned = 0;
    return platform::ReadStatus::Failed;
  }
  platform::ReadStatus WaitRead(platform::Handle, std::uint32_t, std::uint32_t& returned) override {
    returned = 0;
    return platform::ReadStatus::Failed;
  }
  std::uint32_t LastError() const override { return platform::kErrorDeviceGone; }
};

class HostRestart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QApplication::instance()) new QApplication(argc, argv);
    platform::ui::markUiThread();
  }
  void SetUp() override {
    platform::setClock(&clock);
    platform::setDeviceIo(&office);
    platform::setSystemInfo(&computer);
    app::setMessageBoxes(&boxes);
    window = std::make_unique<app::TMainFm>(std::vector<std::string>{});
    ASSERT_TRUE(window->FormCreate());
    window->serverList().RefreshServerList();
    ASSERT_TRUE(until([&] { return window->rows().size() == 1; }));
  }
  void TearDown() override {
    window.reset();
    app::setMessageBoxes(nullptr);
    platform::setSystemInfo(nullptr);
    platform::setDeviceIo(nullptr);
    platform::setClock(nullptr);
  }
  template <typename Done>
  bool until(Done done, int ms = 10000) {
    return test::pumpUntil(done, ms);
  }
  std::string tip() { return window->tray().toolTip().toStdString(); }
  platform::Handle serverBus() {
    const auto& servers = window->serverList().servers();
    return servers.empty() ? platform::kInvalidHandle : servers.front()->bus;
  }

  platform::ManualClock clock;
  sim::World world{*sim::parseScenario(kScenario).setup, clock};
  sim::InProcessDeviceIo office{world, "OFFICE-PC"};
  HostDown down;
  std::optional<sim::World> restarted;
  std::optional<sim::InProcessDeviceIo> restartedOffice;
  test::OfficeComputer computer;
  test::RecordedBoxes boxes;
  test::TempRegistry registry;
  std::unique_ptr<app::TMainFm> window;
};

TEST_F(HostRestart, TheNetworkIsNotReadyWhileTheHostIsGoneAndTheRowsComeBackAndConnectAfterIt) {
  const std::string caption = tip();
  const platform::Handle oldBus = serverBus();
  ASSERT_NE(oldBus, platform::kInvalidHandle);

  // The host goes away: the pending event read fails and nothing answers any more.
  platform::setDeviceIo(&down);
  world.abandonRead(window->masterBus());
  ASSERT_TRUE(until([&] { return tip() == core::LoadMessage("SNetwork_NotReady"); }));
  EXPECT_EQ(tip(), "Network is not ready !");
  EXPECT_EQ(window->rows().size(), 1u) << "the rows stay while the host is away";

  // It comes back as a new run: the old handles name nothing there.
  sim::WorldOptions options;
  options.firstHandle = 0x9000;
  restarted.emplace(*sim::parseScenario(kScenario).setup, clock, options);
  restartedOffice.emplace(*restarted, "OFFICE-PC");
  platform::setDeviceIo(&*restartedOffice);
  ASSERT_TRUE(until([&] {
    const platform::Handle bus = serverBus();
    return bus != platform::kInvalidHandle && bus != oldBus && window->rows().size() == 1 &&
           window->rows().rows().front().data->bus == bus;
  })) << "the driver was opened again and the server attached again";
  EXPECT_EQ(tip(), caption);
  EXPECT_GE(window->masterBus(), 0x9000);

  window->selectRow(window->rows().rows().front().data.get());
  window->ConnectMItemClick();
  EXPECT_TRUE(boxes.shown.empty()) << (boxes.shown.empty() ? "" : boxes.shown.front());
  const sim::WorldState state = restarted->state();
  EXPECT_EQ(state.servers.at(0).devices.at(0).holder, "OFFICE-PC");
  EXPECT_EQ(state.servers.at(0).devices.at(0).lockType, 2);
}

// Another program holds the registry's file, readers shut out too, over the start; the lock goes
// while the program runs and the 2 s retry joins the file. From then on the run follows what the
// file holds, as a start would have, save what the user chose meanwhile.
const char* kJoinScenario = R"({
  "hosts": [{"name": "OFFICE-PC", "ip": "192.168.1.10"}, {"name": "LAB-PC", "ip": "192.168.1.12"}],
  "servers": [
    {"ip": "192.168.1.20", "mac": "00:1A:2B:3C:4D:5E", "name": "NUS-Office", "status": 1,
     "devices": [{"port": 1, "vid": "04F9", "pid": "0042", "type": "PRINTER", "serial": "E1",
                  "holder": {"host": "OFFICE-PC", "lockType": 2}}]}
  ]
})";

// LAB-PC has no gateway: NUS-Office is enabled only by a stored choice.
struct LabComputer : test::OfficeComputer {
  std::optional<std::string> computerName() override { return "LAB-PC"; }
  std::optional<std::vector<platform::AdapterInfo>> adapters() override {
    platform::AdapterInfo a;
    a.address = {0x3C, 0x52, 0x82, 0x1F, 0x6A, 0x02};
    a.ip = "192.168.1.12";
    return std::vector<platform::AdapterInfo>{a};
  }
};

const app::ServerInfoReg kNusOffice{"NUS-Office", "192.168.1.20", "00:1A:2B:3C:4D:5E", false, {}, {}, {}};

class RegistryJoin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QApplication::instance()) new QApplication(argc, argv);
    platform::ui::markUiThread();
    ::setenv("TARVEX_VERSION_SERVER", "127.0.0.1:1", 1);  // nobody listens there
  }
  // The file holds the given values and NUS-Office's stored choice; then it is locked, and the
  // program starts on its stand-in as `host`.
  void start(const std::string& host, bool storedEnable,
             const std::vector<std::pair<const char*, const char*>>& place,
             std::vector<std::string> args = {}) {
    {
      auto stored = platform::Registry::open(file, true);
      ASSERT_TRUE(stored);
      platform::setRegistry(stored.get());
      for (const auto& [name, value] : place)
        core::WriteSetting(platform::RegRoot::CurrentUser, core::kSettingsKey, name, value, true, false);
      app::ServerInfoReg server = kNusOffice;
      server.serverEnable = storedEnable;
      ASSERT_TRUE(app::WriteServerSetting(core::kSettingsKey, server));
      platform::setRegistry(nullptr);
    }
    ASSERT_NO_FATAL_FAILURE(test::HoldRegistryFile(file, holder));
    standIn = test::OpenWhileHeld(file, clock);
    ASSERT_TRUE(standIn->fault() && standIn->fault()->locked);
    platform::setRegistry(standIn.get());
    // No device-found notices: they slide on real timers.
    core::WriteSetting(platform::RegRoot::CurrentUser, core::kSettingsKey, core::kNotifyDeviceDetect,
                       "0", true, false);
    io.emplace(world, host);
    platform::setClock(&clock);
    platform::setDeviceIo(&*io);
    platform::setSystemInfo(host == "LAB-PC" ? static_cast<platform::SystemInfo*>(&lab) : &office);
    app::setMessageBoxes(&boxes);
    window = std::make_unique<app::TMainFm>(std::move(args));
    ASSERT_TRUE(window->FormCreate());
    window->serverList().RefreshServerList();
    ASSERT_TRUE(window->registryRetryTimer().isActive());
  }
  // The other program writes `sql` (nothing when empty) and lets the file go; the retry joins it.
  void releaseAndRetry(const char* sql = "") {
    window->RegistryRetryTimer();
    ASSERT_TRUE(platform::registry().fault()) << "joined while the file was locked";
    ASSERT_EQ(sqlite3_exec(holder, (std::string(sql) + "COMMIT").c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(holder);
    holder = nullptr;
    window->RegistryRetryTimer();
    ASSERT_FALSE(platform::registry().fault());
    EXPECT_FALSE(window->registryRetryTimer().isActive());
  }
  // The other program lets the file go only as the run ends: it joins at Exit.
  void releaseAtTheEnd() {
    sqlite3_close(holder);
    holder = nullptr;
  }
  // Exit leaves kStoredPlace's width, height, left and top in the file.
  void exitKeepsTheStoredPlace() {
    EXPECT_TRUE(window->FormCloseQuery());
    EXPECT_EQ(storedPlace(), (std::vector<std::string>{"777", "333", "222", "111"}));
  }
  void TearDown() override {
    window.reset();
    app::TEjectDeviceDlg::answer = nullptr;
    app::setMessageBoxes(nullptr);
    platform::setSystemInfo(nullptr);
    platform::setDeviceIo(nullptr);
    platform::setClock(nullptr);
    if (holder) sqlite3_close(holder);
    platform::setRegistry(nullptr);
    standIn.reset();
    std::filesystem::remove_all(dir);
  }
  // What the file holds under the settings key.
  std::string stored(const char* name) {
    auto r = platform::Registry::open(file, true);
    platform::setRegistry(r.get());
    std::string value;
    core::ReadSetting(platform::RegRoot::CurrentUser, core::kSettingsKey, name, value);
    platform::setRegistry(standIn.get());
    return value;
  }
  // Width, height, left and top, as the file holds them.
  std::vector<std::string> storedPlace() {
    return {stored(core::kMainFormWidth), stored(core::kMainFormHeight), stored(core::kMainFormLeft),
            stored(core::kMainFormTop)};
  }
  // NUS-Office's choice as the file holds it; none when it holds none.
  std::optional<bool> storedServerEnable() {
    auto r = platform::Registry::open(file, true);
    platform::setRegistry(r.get());
    app::ServerInfoReg server = kNusOffice;
    const bool found = app::ReadServerSetting(core::kSettingsKey, server);
    platform::setRegistry(standIn.get());
    if (!found) return std::nullopt;
    return server.serverEnable;
  }
  app::ServerList::ServerPtr nusOffice() {
    const auto& servers = window->serverList().servers();
    return servers.empty() ? nullptr : servers.front();
  }
  template <typename Done>
  bool until(Done done, int ms = 10000) {
    return test::pumpUntil(done, ms);
  }
  int deviceListRequests(const std::string& host) {
    int n = 0;
    for (const auto& e : world.log(0, 4096))
      n += e.what == "control" && e.host == host && e.code == core::IOCTL_TCPBUS_GET_DEVICE_LIST;
    return n;
  }

  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("tarvex-join-" + std::to_string(std::random_device{}()));
  std::string file = (std::filesystem::create_directories(dir), (dir / "registry.db").string());
  sqlite3* holder = nullptr;
  std::unique_ptr<platform::Registry> standIn;
  platform::ManualClock clock;
  sim::World world{*sim::parseScenario(kJoinScenario).setup, clock};
  std::optional<sim::InProcessDeviceIo> io;
  test::OfficeComputer office;
  LabComputer lab;
  test::RecordedBoxes boxes;
  std::unique_ptr<app::TMainFm> window;
};

const std::vector<std::pair<const char*, const char*>> kStoredPlace = {
    {core::kMainFormWidth, "777"}, {core::kMainFormHeight, "333"},
    {core::kMainFormTop, "111"}, {core::kMainFormLeft, "222"}, {core::kMainFormWindowState, "0"}};

// The window the user left alone takes the stored place at the join, the one another program wrote
// during the lock included, and Exit keeps it; the start's defaults never reach the file.
TEST_F(RegistryJoin, AnUnmovedWindowTakesTheStoredPlaceAndExitKeepsIt) {
  start("OFFICE-PC", true, kStoredPlace);
  const int defaultWidth = window->width();
  ASSERT_NE(defaultWidth, 777);
  releaseAndRetry("UPDATE vals SET data = '244' WHERE name = 'MainForm Left';");
  EXPECT_EQ(window->width(), 777);
  EXPECT_EQ(window->height(), 333);
  EXPECT_EQ(window->x(), 244);
  EXPECT_EQ(window->y(), 111);

  EXPECT_TRUE(window->FormCloseQuery());
  EXPECT_EQ(storedPlace(), (std::vector<std::string>{"777", "333", "244", "111"}));
}

// A window the user moved during the lock stays where the user put it, and that is stored.
TEST_F(RegistryJoin, AWindowTheUserMovedKeepsTheUsersPlace) {
  start("OFFICE-PC", true, kStoredPlace);
  window->move(50, 60);
  const int width = window->width();
  releaseAndRetry();
  EXPECT_EQ(window->x(), 50);
  EXPECT_EQ(window->y(), 60);
  EXPECT_EQ(window->width(), width);

  EXPECT_TRUE(window->FormCloseQuery());
  EXPECT_EQ(stored(core::kMainFormLeft), "50");
  EXPECT_EQ(stored(core::kMainFormTop), "60");
  EXPECT_EQ(stored(core::kMainFormWidth), std::to_string(width));
}

// Minimised during the lock, the window was not moved: brought up after the join it stands at the
// stored place, and Exit keeps the stored place, whether the file joins during the run or only at
// its end.
class MinimisedDuringTheLock : public RegistryJoin, public ::testing::WithParamInterface<bool> {};

TEST_P(MinimisedDuringTheLock, KeepsTheStoredPlace) {
  start("OFFICE-PC", true, kStoredPlace);
  window->show();
  window->setWindowState(Qt::WindowMinimized);
  ASSERT_TRUE(window->isMinimized());
  if (GetParam()) {
    const QRect before = window->geometry();
    releaseAndRetry();
    // Placed while down, a window manager brings the window up: it waits for the user.
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(window->geometry(), before) << "placed while minimised";
    window->setWindowState(Qt::WindowNoState);
    EXPECT_EQ(window->width(), 777);
    EXPECT_EQ(window->x(), 222);
    EXPECT_EQ(window->y(), 111);
    window->setWindowState(Qt::WindowMinimized);
  } else {
    releaseAtTheEnd();
  }
  exitKeepsTheStoredPlace();
}

INSTANTIATE_TEST_SUITE_P(JoinedDuringTheRunOrAtItsEnd, MinimisedDuringTheLock, ::testing::Bool());

// The first version check on the stand-in found no check date and stored one: it stands for the
// missing date, so it never replaces the file's own.
TEST_F(RegistryJoin, TheStandInsFirstCheckDateDoesNotReplaceTheStoredOne) {
  start("OFFICE-PC", true, {{core::kNotifyLastDate, "1234567"}});
  window->Timer_NotifyVerTimer();
  releaseAndRetry();
  EXPECT_EQ(stored(core::kNotifyLastDate), "1234567");
}

// A hidden start's window, parked off the screen, was never moved by the user either: whether the
// file joins during the run or only at its end, Exit leaves the stored place as it is.
class HiddenStartJoin : public RegistryJoin, public ::testing::WithParamInterface<bool> {};

TEST_P(HiddenStartJoin, LeavesTheStoredPlaceAlone) {
  start("OFFICE-PC", true, kStoredPlace, {"-mini"});
  if (GetParam()) {
    releaseAndRetry();
  } else {
    releaseAtTheEnd();
  }
  exitKeepsTheStoredPlace();
}

INSTANTIATE_TEST_SUITE_P(JoinedDuringTheRunOrAtItsEnd, HiddenStartJoin, ::testing::Bool());

// LAB-PC has no gateway: on the empty stand-in NUS-Office stays disabled; its stored Enable is
// followed at the join, and its devices are asked for.
TEST_F(RegistryJoin, AServerStoredEnabledIsAttachedAndListedAfterTheJoin) {
  start("LAB-PC", true, {});
  ASSERT_TRUE(nusOffice());
  EXPECT_FALSE(nusOffice()->enabled);
  EXPECT_EQ(nusOffice()->bus, platform::kInvalidHandle);
  EXPECT_EQ(deviceListRequests("LAB-PC"), 0);

  releaseAndRetry();
  ASSERT_TRUE(until([&] { return window->rows().size() == 1; }));
  EXPECT_TRUE(nusOffice()->enabled);
  EXPECT_NE(nusOffice()->bus, platform::kInvalidHandle);
  EXPECT_GT(deviceListRequests("LAB-PC"), 0);
  EXPECT_EQ(window->rows().rows().front().data->owner, "OFFICE-PC");
}

// OFFICE-PC's gateway is NUS-Office: on the stand-in the gateway rule enabled it. Its stored
// Disable is followed at the join as the tray's "Disable" would: the device held here is given
// back and the rows go; the gateway default never replaces the stored choice.
TEST_F(RegistryJoin, AServerStoredDisabledIsReleasedAfterTheJoin) {
  start("OFFICE-PC", false, {});
  ASSERT_TRUE(until([&] { return window->rows().size() == 1; }));
  ASSERT_TRUE(nusOffice()->enabled);

  releaseAndRetry();
  EXPECT_FALSE(nusOffice()->enabled);
  EXPECT_TRUE(window->rows().empty());
  EXPECT_EQ(world.state().servers.at(0).devices.at(0).holder, "");
  EXPECT_TRUE(boxes.shown.empty());

  // A later server-list refresh keeps it so.
  window->serverList().RefreshServerList();
  EXPECT_FALSE(nusOffice()->enabled);
  EXPECT_TRUE(window->FormCloseQuery());
  EXPECT_EQ(storedServerEnable(), false);
}

// A busy storage device held here is asked about at the join; kept, the server stays enabled as
// after a refused "Disable", and so it stays through the next refresh, with the device linked.
TEST_F(RegistryJoin, AServerStoredDisabledStaysEnabledWhenTheUserKeepsABusyDevice) {
  sim::Device storage;
  storage.port = 4;
  storage.vid = 0x0781;
  storage.pid = 0x5581;
  storage.type = "MASS STORAGE";
  storage.serial = "S4";
  storage.holder = "OFFICE-PC";
  storage.lockType = 2;
  storage.busy = true;
  ASSERT_EQ(world.addDevice({192, 168, 1, 20}, storage), "");
  start("OFFICE-PC", false, {});
  ASSERT_TRUE(until([&] { return window->rows().size() == 2; }));
  int asked = 0;
  app::TEjectDeviceDlg::answer = [&](const std::string&) { return ++asked, false; };  // Cancel

  releaseAndRetry();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(nusOffice()->enabled);
  // The printer is given back, and listed again as free; the storage device stays linked here.
  EXPECT_EQ(world.state().servers.at(0).devices.at(0).holder, "");
  EXPECT_EQ(world.state().servers.at(0).devices.at(1).holder, "OFFICE-PC");
  EXPECT_EQ(window->rows().size(), 2u);

  window->serverList().RefreshServerList();
  EXPECT_TRUE(nusOffice()->enabled);
  EXPECT_EQ(storedServerEnable(), true);
}

}  // namespace
