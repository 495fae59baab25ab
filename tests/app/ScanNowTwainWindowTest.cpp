// Scan Now on a Windows 5.0 computer, from the main window over the simulated host run in process,
// offscreen: the source walk finds the stored TWAIN source (named in another letter case, after
// another source), the scanning window opens modally, a group is scanned and saved as JPEG, the
// window is closed, and the driver sees the link, the automatic lock and the unlock, and no unlink.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <optional>
#include <stdexcept>
#include <unistd.h>

#include "app/DeviceSettings.h"
#include "app/Dialogs.h"
#include "app/ScanNow.h"
#include "app/ServerList.h"
#include "app/TDeviceSetupFm.h"
#include "app/TMainFm.h"
#include "core/DriverInterface.h"
#include "platform/Clock.h"
#include "platform/SystemInfo.h"
#include "platform/TwainSourceDialog.h"
#include "platform/UiDispatcher.h"
#include "scanning/TNetScanFm.h"
#include "sim/InProcessDeviceIo.h"
#include "sim/InProcessScanners.h"
#include "sim/PlugAndPlay.h"
#include "sim/Scenario.h"
#include "sim/TwainFiles.h"
#include "sim/World.h"
#include "support/OfficeComputer.h"
#include "support/PumpUntil.h"
#include "support/TempRegistry.h"
#include "support/WindowSteps.h"

namespace {

using test::when;

namespace fs = std::filesystem;
namespace tw = platform::twain;
using Bytes = std::vector<std::uint8_t>;

// QApplication keeps references to argc and argv for its whole life, so both live at namespace
// scope rather than in a stack frame.
int argc = 1;
char programName[] = "test_gui";
char* argv[] = {programName, nullptr};

// SCAN-PC runs Windows 5.0 with one installed bus device and two TWAIN products on the same server
// port. The second product gives two pages at 150 dpi, the second page at 8 bits per pixel. Its
// name differs from the stored binding only in letter case. LAB-PC exists only so another computer
// can take the scanner. The one server offers a single scanner on port 1.
const char* kScenario = R"({
  "hosts": [{"name": "SCAN-PC", "ip": "192.168.1.13", "windowsVersion": "5.0",
             "installed": [{"server": "192.168.1.20", "port": 1}],
             "scanners": [
               {"product": "Velmora Photo 10", "device": {"server": "192.168.1.20", "port": 1}},
               {"product": "Canon CanoScan LiDE 400", "manufacturer": "Canon", "family": "CanoScan",
                "device": {"server": "192.168.1.20", "port": 1},
                "pages": [{"width": 170, "height": 220, "bitsPerPixel": 24, "dpi": 150},
                          {"width": 170, "height": 220, "bitsPerPixel": 8, "dpi": 150}],
                "resolutions": [150, 300]}]},
            {"name": "LAB-PC", "ip": "192.168.1.14"}],
  "servers": [
    {"ip": "192.168.1.20", "mac": "00:1A:2B:3C:4D:5E", "name": "NUS-Office", "status": 1,
     "devices": [
       {"port": 1, "vid": "04A9", "pid": "1912", "type": "SCANNER", "manufacturer": "Canon",
        "product": "CanoScan LiDE 400", "serial": "KHN2AB41021"}
     ]}
  ]
})";

// The scanning computer: Windows 5.0 on the office network.
struct ScanComputer : test::OfficeComputer {
  // The name and version line up with the scenario's SCAN-PC, so the program sees itself as that
  // simulated host.
  std::optional<std::string> computerName() override { return "SCAN-PC"; }
  std::optional<platform::OsVersion> osVersion() override { return platform::OsVersion{5, 0}; }
};

// An environment variable set for one test and put back afterwards.
class ScopedEnv {
 public:
  // Remembers whether the variable existed, so the destructor can tell an unset variable from a
  // set one; the third setenv argument 1 overwrites any current value.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Puts the old value back, or removes the variable when there was none before.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Output goes to test-output/area beside the build's binary directory and is created if needed;
// callers empty it themselves so that only this run's files count.
fs::path outputFolder(const std::string& area) {
  const fs::path dir = fs::path(TARVEX_BIN_DIR) / ".." / "test-output" / area;
  fs::create_directories(dir);
  return dir;
}

class ScanNowTwainWindowTest : public ::testing::Test {
 public:
  // Runs once for the suite. A QApplication is created only if none exists, the thread is marked
  // as the UI thread, and the Qt TWAIN layer is installed before any fixture builds a window.
  static void SetUpTestSuite() {
    if (!QApplication::instance()) new QApplication(argc, argv);
    platform::ui::markUiThread();
    tw::installQtTwain();
  }
  void SetUp() override {
    // The parse error text is printed and the test stops here when the scenario did not load.
    ASSERT_TRUE(loaded.setup) << loaded.error;
    // The computer's TWAIN files tell the scanning window that TWAIN is there.
    ASSERT_TRUE(sim::writeTwainSourceFiles(loaded.setup->hosts.front()));
    // Source lookups go to SCAN-PC's in-process scanners in this world, so the source walk sees
    // both scenario products in order.
    tw::setSourceProviders({sim::makeInProcessScannerProvider(world, "SCAN-PC")});
    platform::setClock(&clock);
    platform::setDeviceIo(&scanPc);
    platform::setSystemInfo(&computer);
    app::setMessageBoxes(&boxes);
    // Stored in capitals, unlike the product's own name, so finding it depends on a match that
    // ignores letter case.
    storeBinding("CANON CanoScan LiDE 400");
    window = std::make_unique<app::TMainFm>(std::vector<std::string>{});
    ASSERT_TRUE(window->FormCreate());
    // The list is filled once here, so the device row can appear; each test then waits for exactly
    // one row.
    window->serverList().RefreshServerList();
    // The main window calls this hook during Scan Now. Here it pumps events until the first row
    // names SCAN-PC as its owner.
    window->ScanNowSettle = [this] {
      until([this] {
        const auto& rows = window->rows().rows();
        return !rows.empty() && rows.front().data->owner == "SCAN-PC";
      });
    };
  }
  // Undoes SetUp in reverse. The window goes first, while the globals it may use are still
  // installed. The error_code overload keeps a failed folder removal from throwing.
  void TearDown() override {
    window.reset();
    tw::setSourceProviders({});
    app::setMessageBoxes(nullptr);
    platform::setSystemInfo(nullptr);
    platform::setDeviceIo(nullptr);
    platform::setClock(nullptr);
    std::error_code ec;
    fs::remove_all(simDir, ec);
  }
  // The device's stored record, its TWAIN source named as the set-up wizard stored it.
  void storeBinding(const std::string& source) {
    // Every field except the source name matches the scenario's server and device, so only the
    // name decides whether a source is found.
    app::AutoConnectInfo r;
    r.serverName = "NUS-Office";
    r.serverIp = "192.168.1.20";
    r.serverMac = "00:1A:2B:3C:4D:5E";
    r.deviceVid = "04A9";
    r.devicePid = "1912";
    r.deviceSno = "KHN2AB41021";
    r.deviceType = "SCANNER";
    r.scanNameTwain = source;
    // An ASSERT in a void helper returns only from the helper, so the calling test keeps running
    // after a failure.
    ASSERT_TRUE(app::WriteDeviceSetting(app::kSettingsKey, r));
  }
  template <typename Done>
  bool until(Done done, int ms = 10000) {
    return test::pumpUntil(done, ms);
  }
  // Collects, in log order, the request bytes of SCAN-PC's control calls with this code; an entry
  // with no code never equals it, and entries from other hosts or of other kinds are skipped.
  std::vector<Bytes> requests(std::uint32_t code) {
    std::vector<Bytes> out;
    for (const auto& e : world.log(0, 4096))
      if (e.what == "control" && e.host == "SCAN-PC" && e.code == code) out.push_back(e.request);
    return out;
  }
  // The last lock or unlock SCAN-PC asked for: its code and bytes.
  std::pair<std::uint32_t, Bytes> lastLockRequest() {
    // Code 0 with no bytes is what a comparison sees if SCAN-PC never locked or unlocked.
    std::pair<std::uint32_t, Bytes> last{0, {}};
    for (const auto& e : world.log(0, 4096))
      if (e.what == "control" && e.host == "SCAN-PC" && e.code &&
          (*e.code == core::IOCTL_TCPBUS_LOCK_DEVICE || *e.code == core::IOCTL_TCPBUS_UNLOCK_DEVICE))
        last = {*e.code, e.request};
    return last;
  }
  // The "(no row)" marker keeps an empty list from passing for a free scanner, whose owner is
  // empty.
  std::string holderInTheList() {
    const auto& rows = window->rows().rows();
    return rows.empty() ? std::string("(no row)") : rows.front().data->owner;
  }

  // The process id in the name keeps parallel test processes apart. The variables below point the
  // simulation at this folder and host before the world is built, because members initialize in
  // declaration order.
  fs::path simDir = fs::temp_directory_path() / ("tarvex-scan-now-twain-" + std::to_string(::getpid()));
  ScopedEnv simDirEnv{"TARVEX_SIM_DIR", simDir.string()};
  ScopedEnv hostEnv{"TARVEX_HOST", "SCAN-PC"};
  platform::ManualClock clock;
  test::TempRegistry registry;
  // Construction follows declaration: world needs the parsed scenario and the clock, and scanPc
  // needs world.
  sim::ScenarioResult loaded = sim::parseScenario(kScenario);
  sim::World world{*loaded.setup, clock, test::plugAndPlayFor("SCAN-PC")};
  sim::InProcessDeviceIo scanPc{world, "SCAN-PC"};
  ScanComputer computer;
  test::RecordedBoxes boxes;
  // Built in SetUp after the globals are installed, and reset first in TearDown.
  std::unique_ptr<app::TMainFm> window;
};

TEST_F(ScanNowTwainWindowTest, StoredSourceScansAGroupInTheModalWindowThenUnlocks) {
  // Waits for the scenario's single device row, then selects it so Scan Now acts on that device.
  ASSERT_TRUE(until([&] { return window->rows().size() == 1; }));
  window->selectRow(window->rows().rows().front().data.get());
  const fs::path folder = outputFolder("scanning/scan-now-twain");
  // Emptied, so the existence and format checks below see only this run's pictures.
  for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());

  scanning::TNetScanFm& fm = window->netScanFm();
  // Set inside the steps, which run during the modal loop entered by ScanNowMItemClick below, and
  // checked after it returns.
  bool wasModal = false, scanned = false;
  std::string sourceShown;
  // Registered before the click: each step runs once its condition holds while the modal window
  // pumps events.
  when(fm, [&] { return fm.isVisible(); }, [&] {
    wasModal = QApplication::activeModalWidget() == &fm;
    sourceShown = fm.SrcLabel->text().toStdString();
    fm.FileNameEdit->setText("scan");
    fm.FilePathEdit->setText(QString::fromStdString(folder.string() + "/"));
    fm.FileFmtComboBox->setCurrentIndex(0);  // JPG
    fm.ScanBtn->click();
  });
  // The source's own window: the user presses Scan there.
  when(fm, [&] { return !tw::openSourceDialogs().empty(); },
       [&] { tw::openSourceDialogs().back()->scanButton()->click(); });
  when(fm,
       [&] {
         if (fm.Saving()) fm.SaveFileTimerTimer();  // the saving poll, stepped
         // Waits until saving has ended and the status line reports the count.
         return !fm.Saving() && fm.NoteSText->text().contains("picture(s) were scanned.");
       },
       [&] {
         scanned = true;
         // Lets pending paints finish so the grab shows the final state.
         QCoreApplication::processEvents();
         fm.grab().save(QString::fromStdString((outputFolder("windows") / "TNetScanFm-ScanNow.png").string()));
         // Checked before Close: while the window is open no unlock may have been sent.
         EXPECT_EQ(requests(core::IOCTL_TCPBUS_UNLOCK_DEVICE).size(), 0u) << "locked while open";
         fm.CloseBtn->click();
       });
  // Blocks in the modal window's loop, and every step registered above runs inside this call.
  window->ScanNowMItemClick();

  EXPECT_TRUE(wasModal);
  EXPECT_TRUE(scanned);
  EXPECT_EQ(sourceShown, "CANON CanoScan LiDE 400");
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
  EXPECT_FALSE(app::ScanNowBusy);
  EXPECT_FALSE(fm.isVisible());
  EXPECT_FALSE(fm.Locked);
  // The leading space is part of the expected text; the count matches the scenario's two pages.
  EXPECT_EQ(fm.NoteSText->text(), " 2 picture(s) were scanned.");
  std::string identified;
  // The second page gets the _2 suffix. Both pages, including the 8-bit one, must read as JPEG,
  // 170x220, 150 dpi.
  for (const char* name : {"scan.jpg", "scan_2.jpg"}) {
    const fs::path file = folder / name;
    ASSERT_TRUE(fs::exists(file)) << name;
    // The unique_ptr closes the pipe through pclose. A failed popen leaves it null, which the
    // check below reports.
    std::unique_ptr<FILE, int (*)(FILE*)> p(
        ::popen(("identify -format '%m %wx%h %x' '" + file.string() + "'").c_str(), "r"), ::pclose);
    char line[128] = {};
    EXPECT_TRUE(p && std::fgets(line, sizeof line, p.get()));
    EXPECT_STREQ(line, "JPEG 170x220 150") << name;
  }
  // One link, one lock and one unlock with exactly these bytes, and no unlink, so the device stays
  // linked after Scan Now.
  EXPECT_EQ(requests(core::IOCTL_TCPBUS_LINK_DEVICE), std::vector<Bytes>{Bytes{1}});
  EXPECT_EQ(requests(core::IOCTL_TCPBUS_LOCK_DEVICE),
            std::vector<Bytes>{(Bytes{0x01, 0xB0, 0x04, 0x00, 0x00, 0x01})});
  EXPECT_EQ(requests(core::IOCTL_TCPBUS_UNLOCK_DEVICE),
            std::vector<Bytes>{(Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x01})});
  EXPECT_TRUE(requests(core::IOCTL_TCPBUS_UNLINK_DEVICE).empty());
}

// A step of Scan Now outside its windows that fails with an exception is told, not swallowed;
// the device is given back and no window is left open.
TEST_F(ScanNowTwainWindowTest, AFailedStepIsToldAndTheDeviceGivenBack) {
  ASSERT_TRUE(until([&] { return window->rows().size() == 1; }));
  window->selectRow(window->rows().rows().front().data.get());
  // The original hook still waits for SCAN-PC to own the row, so the throw happens after the
  // device is held.
  const auto settle = window->ScanNowSettle;
  window->ScanNowSettle = [settle] {
    settle();
    throw std::runtime_error("The device list did not answer.");
  };
  window->ScanNowMItemClick();
  // The exception's text is the only message box shown.
  EXPECT_EQ(boxes.shown, std::vector<std::string>{"The device list did not answer."});
  EXPECT_FALSE(app::ScanNowBusy);
  EXPECT_FALSE(window->netScanFm().isVisible());
  // The last lock-family request is the unlock, so the hold taken before the throw was released.
  EXPECT_EQ(lastLockRequest(), std::make_pair(core::IOCTL_TCPBUS_UNLOCK_DEVICE, Bytes{0x01, 0, 0, 0, 0, 0x01}));
}

// The set-up wizard lists the sources through the scanning window's component, the program's only
// one: its manager stays open, and a Scan Now afterwards finds the source and scans without a word.
TEST_F(ScanNowTwainWindowTest, TheWizardsSourceListLeavesScanNowWorking) {
  ASSERT_TRUE(until([&] { return window->rows().size() == 1; }));
  window->selectRow(window->rows().rows().front().data.get());
  // Listed twice: the second listing must give the same two sources, proving the first left the
  // component usable.
  for (int listing = 0; listing < 2; ++listing) {
    std::vector<std::string> names;
    for (const app::ScanRow& r : window->deviceSetup().setup().FillScannerList()) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Velmora Photo 10", "Canon CanoScan LiDE 400"}));
  }
  const fs::path folder = outputFolder("scanning/scan-now-after-wizard");
  for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());

  scanning::TNetScanFm& fm = window->netScanFm();
  when(fm, [&] { return fm.isVisible(); }, [&] {
    fm.FilePathEdit->setText(QString::fromStdString(folder.string() + "/"));
    fm.FileFmtComboBox->setCurrentIndex(1);  // BMP
    fm.ScanBtn->click();
  });
  when(fm, [&] { return !tw::openSourceDialogs().empty(); },
       [&] { tw::openSourceDialogs().back()->scanButton()->click(); });
  when(fm,
       [&] {
         if (fm.Saving()) fm.SaveFileTimerTimer();
         return !fm.Saving() && fm.NoteSText->text().contains("picture(s) were scanned.");
       },
       [&] { fm.CloseBtn->click(); });
  window->ScanNowMItemClick();

  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
  // No file name is typed, so pictures take the default Picture name; the second page's file shows
  // the whole group was saved.
  EXPECT_TRUE(fs::exists(folder / "Picture_2.bmp"));
  EXPECT_FALSE(fm.Locked);
  // Exactly one unlock request over the wizard's two listings and the scan.
  EXPECT_EQ(requests(core::IOCTL_TCPBUS_UNLOCK_DEVICE).size(), 1u);
}

}  // namespace

namespace {

// Each way the TWAIN road can end, failures, cancels and the idle unlock included, leaves the
// device unlocked with 0 seconds as the last lock request SCAN-PC made. The idle unlock is waited
// out on the simulated host's clock; the window's timer is stepped.
struct TwainEnding {
  // Used as the test name suffix and the output folder name, so it must stay a valid gtest name.
  std::string name;
  // Registers the steps that run inside the modal window before Scan Now is clicked; it gets the
  // fixture and this ending's folder.
  std::function<void(ScanNowTwainWindowTest&, const fs::path& folder)> user;
  // Message box texts expected in order; it takes the folder because some texts contain paths.
  std::function<std::vector<std::string>(const fs::path& folder)> shown;
  // Expected count of lock requests: 2 when a second group is scanned after the idle unlock.
  int locks = 1;
  std::string holderAfter;  // who holds the scanner at the end
};

// Lets gtest print a parameter by its name instead of by its bytes.
void PrintTo(const TwainEnding& row, std::ostream* out) { *out << row.name; }

class ScanNowTwainEndingTest : public ScanNowTwainWindowTest,
                               public ::testing::WithParamInterface<TwainEnding> {
 public:
  // The driver's events reach the main window while the scanning window is modal, as the program
  // has them served from the event loop.
  void SetUp() override {
    // Each wake queues a call to serve() on the Qt event loop, so the modal window's nested loop
    // delivers driver events to the main window. It is installed before the base SetUp builds the
    // window.
    platform::ui::setWakeHook([] {
      QMetaObject::invokeMethod(QCoreApplication::instance(), [] { platform::ui::serve(); }, Qt::QueuedConnection);
    });
    ScanNowTwainWindowTest::SetUp();
  }
  void TearDown() override {
    // The hook is removed only after the window is gone.
    ScanNowTwainWindowTest::TearDown();
    platform::ui::setWakeHook(nullptr);
  }
};

// For endings that must show no message box.
std::vector<std::string> nothing(const fs::path&) { return {}; }

// The idle timer's three minutes pass, and the device list shows the scanner free again.
void waitOutTheIdleUnlock(ScanNowTwainWindowTest& t, std::function<void()> then) {
  scanning::TNetScanFm& fm = t.window->netScanFm();
  when(fm, [&fm] { return fm.isVisible(); }, [&t, &fm, then] {
    // 180001 ms is one millisecond past three minutes, so the idle check on the simulated host
    // sees the time as passed.
    t.clock.advanceMs(180001);
    // The window's timer is not left to the loop; its handler is called directly.
    fm.TimeoutTimerTimer();
    // An empty owner means free. holderInTheList gives a non-empty marker when there is no row, so
    // this waits for a real row.
    when(fm, [&t] { return t.holderInTheList().empty(); }, then);
  });
}

// A JPG group scanned into `folder`; `then` runs once it is saved (Close by default).
void scanAGroupAndClose(ScanNowTwainWindowTest& t, const fs::path& folder, std::function<void()> then = {}) {
  // Only the folder is set, so the group uses whatever format and name the window already holds.
  scanning::TNetScanFm& fm = t.window->netScanFm();
  fm.FilePathEdit->setText(QString::fromStdString(folder.string() + "/"));
  fm.ScanBtn->click();
  when(fm, [] { return !tw::openSourceDialogs().empty(); },
       [] { tw::openSourceDialogs().back()->scanButton()->click(); });
  if (!then) then = [&fm] { fm.CloseBtn->click(); };
  when(fm,
       [&fm] {
         if (fm.Saving()) fm.SaveFileTimerTimer();
         return !fm.Saving() && fm.NoteSText->text().contains("picture(s) were scanned.");
       },
       then);
}

TEST_P(ScanNowTwainEndingTest, TheDeviceIsUnlockedAtTheEnd) {
  ASSERT_TRUE(until([&] { return window->rows().size() == 1; }));
  window->selectRow(window->rows().rows().front().data.get());
  // A folder for each ending: CTest runs them side by side.
  const fs::path folder = outputFolder("scanning/scan-now-twain-endings/" + GetParam().name);
  for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
  // Registers this ending's steps; they run during the click below.
  GetParam().user(*this, folder);
  window->ScanNowMItemClick();

  EXPECT_EQ(boxes.shown, GetParam().shown(folder));
  EXPECT_FALSE(app::ScanNowBusy);
  EXPECT_FALSE(window->netScanFm().isVisible());
  EXPECT_FALSE(window->netScanFm().Locked);
  EXPECT_EQ(requests(core::IOCTL_TCPBUS_LOCK_DEVICE).size(), static_cast<std::size_t>(GetParam().locks));
  // Whatever the road, the last lock-family request is the unlock.
  EXPECT_EQ(lastLockRequest(), std::make_pair(core::IOCTL_TCPBUS_UNLOCK_DEVICE, Bytes{0x01, 0, 0, 0, 0, 0x01}));
  // Read from the simulated server's own record: empty when free, LAB-PC when the other computer
  // took it.
  EXPECT_EQ(world.state().servers.at(0).devices.at(0).holder, GetParam().holderAfter);
}

// Each row gives the name, the user's steps, the expected message boxes, the count of locks and
// the holder at the end.
INSTANTIATE_TEST_SUITE_P(
    Paths, ScanNowTwainEndingTest,
    ::testing::Values(
        TwainEnding{"NoSourceWithTheStoredName",
                    [](ScanNowTwainWindowTest& fx, const fs::path&) { fx.storeBinding("Velmora Photo 99"); },
                    [](const fs::path&) {
                      return std::vector<std::string>{
                          "Can not find scan driver ! \n\nPlease check device status or contact system manager !"};
                    },
                    1, ""},
        // A saved page replaced by a 2 TiB sparse file that starts like a JPEG: paging to it is
        // told, and Close ends the window and the road as usual.
        TwainEnding{"APageReplacedByAHugeFileThenClosed",
                    [](ScanNowTwainWindowTest& fx, const fs::path& folder) {
                      scanning::TNetScanFm& fm = fx.window->netScanFm();
                      when(fm, [&fm] { return fm.isVisible(); }, [&fx, &fm, folder] {
                        scanAGroupAndClose(fx, folder, [&fm, folder] {
                          // Keeps the real page's first 512 bytes and rewrites the file with only
                          // them, then grows it sparsely to 2 TiB. The file therefore starts like
                          // the JPEG but is far too big to open.
                          const fs::path page = folder / "Picture_2.jpg";
                          std::vector<char> start(512);
                          std::ifstream(page, std::ios::binary).read(start.data(), 512);
                          fs::remove(page);
                          std::ofstream(page, std::ios::binary).write(start.data(), 512);
                          fs::resize_file(page, std::uintmax_t{2} << 40);
                          // Pages to the replaced file, which is told as a failed open, then Close
                          // ends the window.
                          fm.NBtn->click();
                          fm.CloseBtn->click();
                        });
                      });
                    },
                    [](const fs::path& folder) {
                      return std::vector<std::string>{"Can't open file :  : " + (folder / "Picture_2.jpg").string() + " ."};
                    },
                    1, ""},
        TwainEnding{"ClosedWithoutAScan",
                    [](ScanNowTwainWindowTest& fx, const fs::path&) {
                      scanning::TNetScanFm& fm = fx.window->netScanFm();
                      // Close at once; the window opening still counts as the one lock.
                      when(fm, [&fm] { return fm.isVisible(); }, [&fm] { fm.CloseBtn->click(); });
                    },
                    nothing, 1, ""},
        TwainEnding{"TheSourcesWindowClosedThenTheWindow",
                    [](ScanNowTwainWindowTest& fx, const fs::path& folder) {
                      scanning::TNetScanFm& fm = fx.window->netScanFm();
                      when(fm, [&fm] { return fm.isVisible(); }, [&fm, folder] {
                        fm.FilePathEdit->setText(QString::fromStdString(folder.string() + "/"));
                        fm.ScanBtn->click();
                      });
                      when(fm, [] { return !tw::openSourceDialogs().empty(); }, [&fm] {
                        // The source's window is closed without scanning. Close waits until that
                        // window is gone and Scan is enabled again.
                        tw::openSourceDialogs().back()->closeButton()->click();
                        when(fm, [&fm] { return tw::openSourceDialogs().empty() && fm.ScanBtn->isEnabled(); },
                             [&fm] { fm.CloseBtn->click(); });
                      });
                    },
                    nothing, 1, ""},
        TwainEnding{"APdfFolderThatCannotBeMade",
                    [](ScanNowTwainWindowTest& fx, const fs::path& folder) {
                      scanning::TNetScanFm& fm = fx.window->netScanFm();
                      when(fm, [&fm] { return fm.isVisible(); }, [&fm, folder] {
                        // A plain file stands where TMPDIR should name a directory, so making a
                        // folder under it fails with "Not a directory". The ScopedEnv lasts only
                        // for this step.
                        std::ofstream(folder / "plain-file") << "x";
                        ScopedEnv tmp("TMPDIR", (folder / "plain-file").string());
                        fm.FilePathEdit->setText(QString::fromStdString(folder.string() + "/"));
                        fm.FileFmtComboBox->setCurrentIndex(2);  // PDF
                        fm.ScanBtn->click();
                        fm.CloseBtn->click();
                      });
                    },
                    [](const fs::path& folder) {
                      // canonical resolves the ".." from outputFolder, matching the resolved path
                      // in the message.
                      return std::vector<std::string>{"Can't open file :  : " +
                                                      fs::canonical(folder / "plain-file").string() +
                                                      "\n\nNot a directory"};
                    },
                    1, ""},
        TwainEnding{"TheIdleUnlockThenClose",
                    [](ScanNowTwainWindowTest& fx, const fs::path&) {
                      // Close after the idle unlock, which still counts as a single lock request.
                      waitOutTheIdleUnlock(fx, [&fx] { fx.window->netScanFm().CloseBtn->click(); });
                    },
                    nothing, 1, ""},
        TwainEnding{"TheIdleUnlockThenAnotherGroup",
                    [](ScanNowTwainWindowTest& fx, const fs::path& folder) {
                      // A second group after the idle unlock needs the device locked again, hence
                      // 2 locks.
                      waitOutTheIdleUnlock(fx, [&fx, folder] { scanAGroupAndClose(fx, folder); });
                    },
                    nothing, 2, ""},
        TwainEnding{"AnotherComputerTookItAfterTheIdleUnlock",
                    [](ScanNowTwainWindowTest& fx, const fs::path& folder) {
                      waitOutTheIdleUnlock(fx, [&fx, folder] {
                        // LAB-PC takes the freed device on the simulated server. Scan is pressed
                        // only once the list shows LAB-PC as holder, and the message then says the
                        // scanner is in use.
                        ASSERT_EQ(fx.world.take("LAB-PC", sim::Ipv4{192, 168, 1, 20}, 1, 1, 1200), "");
                        scanning::TNetScanFm& fm = fx.window->netScanFm();
                        when(fm, [&fx] { return fx.holderInTheList() == "LAB-PC"; }, [&fm, folder] {
                          fm.FilePathEdit->setText(QString::fromStdString(folder.string() + "/"));
                          fm.ScanBtn->click();
                        });
                      });
                    },
                    [](const fs::path&) { return std::vector<std::string>{"This scanner was used by someone !"}; },
                    1, "LAB-PC"}),
    [](const ::testing::TestParamInfo<TwainEnding>& row) { return row.param.name; });

// The file dialogs keep their history where Qt keeps a user's settings: for a test, in its own
// home in the build tree, never in the user's.
TEST(TestHome, QtKeepsItsSettingsInTheTestsOwnHome) {
  // weakly_canonical resolves the "..", so the prefix checks compare real paths.
  const std::filesystem::path home =
      std::filesystem::weakly_canonical(std::filesystem::path(TARVEX_BIN_DIR) / ".." / "test-home");
  // Each home and XDG variable must be set and must lie under the build tree's test home.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
    ASSERT_NE(std::getenv(name), nullptr) << name;
    EXPECT_TRUE(std::string(std::getenv(name)).starts_with(home.string())) << name;
  }
  // A user-scope QSettings for QtProject yields the file Qt's own dialogs write; its path must
  // also lie under the test home.
  const std::string settings = QSettings(QSettings::UserScope, "QtProject").fileName().toStdString();
  EXPECT_TRUE(settings.starts_with(home.string())) << settings;
}

}  // namespace
