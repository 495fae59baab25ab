// Names from the network, written with links, markup, "&" and line breaks, on every window and box
// that shows them: shown as written, nothing a click could open, and no opener ever started.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QHelpEvent>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest/QTest>
#include <memory>

#include "app/DeviceListView.h"
#include "app/Shell.h"
#include "app/TAboutBox.h"
#include "app/TDeviceSetupFm.h"
#include "app/TEjectDeviceDlg.h"
#include "app/TMainFm.h"
#include "app/VersionCheckRules.h"
#include "core/Firewall.h"
#include "core/NetInfo.h"
#include "core/SettingsStore.h"
#include "platform/Clock.h"
#include "platform/MessageBoxes.h"
#include "platform/PlainText.h"
#include "platform/UiDispatcher.h"
#include "sim/InProcessDeviceIo.h"
#include "sim/InProcessNetwork.h"
#include "sim/Scenario.h"
#include "sim/World.h"
#include "support/OfficeComputer.h"
#include "support/OfficeServices.h"
#include "support/PumpUntil.h"
#include "support/ReplyServer.h"
#include "support/TempRegistry.h"
#include "support/WindowSteps.h"

namespace outside_text {

// Every way a program hands an address to the desktop: Qt's opener (a label's link) and ours.
class Openers : public QObject, public app::Shell {
  Q_OBJECT
 public:
  Openers() {
    for (const char* scheme : {"file", "http", "https", "mailto", "ftp"})
      QDesktopServices::setUrlHandler(scheme, this, "open");
    app::setShell(this);
  }
  ~Openers() override {
    app::setShell(nullptr);
    for (const char* scheme : {"file", "http", "https", "mailto", "ftp"})
      QDesktopServices::unsetUrlHandler(scheme);
  }
  bool openUrl(const std::string& address) override {
    opened.push_back(address);
    return true;
  }
  Q_INVOKABLE void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
  std::vector<std::string> opened;
};

}  // namespace outside_text

namespace {

using outside_text::Openers;

int argc = 1;
char programName[] = "test_gui";
char* argv[] = {programName, nullptr};

// The names as their owners wrote them (the scenario holds them JSON-escaped).
const std::string kServerName = "Lab & <i>Office</i>";
const std::string kLinkName = "<a href=\"file:///etc/passwd\">Click</a> - <b>Bold</b> & Co";
const std::string kBrokenName = "First\nSecond - <img src=\"file:///etc/passwd\">";
const std::string kQueueName = "<a href=\"file:///etc/passwd\">Queue</a> & Co";
const std::string kDate = "<a href=\"file:///etc/passwd\">2026</a>-<b>11</b>-02";

const char* kScenario = R"({
  "hosts": [{"name": "OFFICE-PC", "ip": "192.168.1.10"}],
  "servers": [
    {"ip": "192.168.1.20", "mac": "00:1A:2B:3C:4D:5E", "name": "Lab & <i>Office</i>",
     "devices": [
       {"port": 1, "vid": "04F9", "pid": "0042", "type": "PRINTER",
        "manufacturer": "<a href=\"file:///etc/passwd\">Click</a>", "product": "<b>Bold</b> & Co",
        "serial": "E1", "holder": {"host": "OFFICE-PC", "lockType": 2}},
       {"port": 2, "vid": "0781", "pid": "5581", "type": "MASS STORAGE",
        "manufacturer": "First\nSecond", "product": "<img src=\"file:///etc/passwd\">",
        "serial": "S2"}
     ]}
  ]
})";

QString picturePath(const std::string& name) {
  const QString dir = QString(TARVEX_BIN_DIR) + "/../test-output/windows";
  QDir().mkpath(dir);
  return dir + "/" + QString::fromStdString(name) + ".png";
}

// Every label of the window shows plain text and offers nothing to open; `name` stands whole in one
// of them. Clicks everywhere on every label then start no opener.
void expectShownAsWritten(QWidget& w, const std::string& name, const std::string& picture,
                          const Openers& openers) {
  QApplication::processEvents();
  EXPECT_TRUE(w.grab().save(picturePath(picture))) << picture;
  bool shown = false;
  for (QLabel* label : w.findChildren<QLabel*>()) {
    EXPECT_TRUE(label->textFormat() == Qt::PlainText) << picture << ": " << label->text().toStdString();
    EXPECT_FALSE(label->openExternalLinks()) << picture;
    EXPECT_FALSE(label->textInteractionFlags() &
                 (Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard))
        << picture;
    if (label->isVisible() && label->text().contains(QString::fromStdString(name))) shown = true;
  }
  EXPECT_TRUE(shown) << picture << " does not show " << name;
  // Every text: a picture (a notice's close mark) is no text, and closes what it is on.
  for (QLabel* label : w.findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    for (int y = 2; y < label->height(); y += 5)
      for (int x = 2; x < label->width(); x += 5)
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(x, y));
  }
  QApplication::processEvents();
  EXPECT_TRUE(openers.opened.empty()) << picture << " opened " << openers.opened.front();
}

class OutsideTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QApplication::instance()) new QApplication(argc, argv);
    platform::ui::markUiThread();
    ::setenv("TARVEX_VERSION_SERVER", "127.0.0.1:1", 1);
  }
  void SetUp() override {
    // Notices earlier tests of this process left sliding hold the notice places and the tray.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<app::TAboutBox*>(w)) delete w;
    core::WriteSetting(platform::RegRoot::CurrentUser, core::kSettingsKey, core::kNotifyDeviceDetect,
                       "0", true, false);
    window = std::make_unique<app::TMainFm>(std::vector<std::string>{});
    ASSERT_TRUE(window->FormCreate());
    window->serverList().RefreshServerList();
    ASSERT_TRUE(test::pumpUntil([&] { return window->rows().size() == 2; }, 10000));
  }
  void TearDown() override { window.reset(); }
  app::DeviceData& row(const std::string& port) {
    for (const auto& r : window->rows().rows())
      if (r.data->port == port) return *r.data;
    throw std::runtime_error("no row " + port);
  }

  Openers openers;
  platform::ManualClock clock;
  sim::World world{*sim::parseScenario(kScenario).setup, clock};
  sim::InProcessDeviceIo office{world, "OFFICE-PC"};
  std::unique_ptr<platform::UdpNetwork> udp = sim::makeInProcessUdpNetwork(world, "OFFICE-PC");
  std::unique_ptr<platform::Firewall> firewall = sim::makeInProcessFirewall(world, "OFFICE-PC");
  test::OfficeComputer computer;
  test::RecordedBoxes boxes;
  test::OfficeServices services{clock, office, computer, *udp, *firewall, boxes};
  test::TempRegistry registry;
  std::unique_ptr<app::TMainFm> window;
};

TEST_F(OutsideTextTest, TheDevicesNamesComeAsTheirMakersWroteThem) {
  EXPECT_EQ(row("1").displayName, kLinkName);
  EXPECT_EQ(row("2").displayName, kBrokenName);
}

// The row's caption keeps to its line: a name with a line break draws as the same name with a
// blank there, and its status line below is untouched. Its tip shows the name as written.
TEST_F(OutsideTextTest, TheListShowsANameWithALineBreakOnItsOwnLine) {
  window->resize(520, 360);
  window->show();
  QApplication::processEvents();
  app::DeviceListView& list = window->listView();
  const QImage broken = list.viewport()->grab().toImage();
  EXPECT_TRUE(window->grab().save(picturePath("outside-text-TMainFm")));
  const std::string asOneLine = "First Second - <img src=\"file:///etc/passwd\">";
  row("2").displayName = asOneLine;
  list.viewport()->update();
  QApplication::processEvents();
  EXPECT_TRUE(list.viewport()->grab().toImage() == broken) << "the caption left its line";
  row("2").displayName = kBrokenName;

  const QRect first = list.visualRect(list.model().index(list.model().rowOf(&row("1"))));
  QHelpEvent tip(QEvent::ToolTip, first.center(), list.viewport()->mapToGlobal(first.center()));
  QApplication::sendEvent(list.viewport(), &tip);
  QLabel* tipLabel = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) tipLabel = qobject_cast<QLabel*>(w);
  ASSERT_NE(tipLabel, nullptr);
  EXPECT_TRUE(tipLabel->textFormat() == Qt::PlainText);
  EXPECT_TRUE(tipLabel->text().startsWith(QString::fromStdString(kLinkName)));
  QToolTip::hideText();
}

// The server's sub-menu of the tray shows its name with its "&", and no key is taken from it.
TEST_F(OutsideTextTest, TheTrayMenuShowsTheServersAmpersand) {
  window->PopupMenuPopup();
  QMenu* sub = nullptr;
  for (QAction* a : window->trayMenu().actions())
    if (a->menu<QMenu*>()) sub = a->menu<QMenu*>();
  ASSERT_NE(sub, nullptr);
  const std::string caption = kServerName + " - 192.168.1.20";
  EXPECT_EQ(sub->title().toStdString(), platform::MenuCaption(caption).toStdString());
  EXPECT_TRUE(QKeySequence::mnemonic(sub->title()).isEmpty());
  EXPECT_TRUE(QKeySequence::mnemonic(sub->menuAction()->text()).isEmpty());
  QString shown = sub->title();
  shown.replace("&&", "&");
  EXPECT_EQ(shown.toStdString(), caption);
  // The menu's command still finds its server by the caption as written.
  window->ServerDisableClick(caption);
  EXPECT_FALSE(window->serverList().servers().front()->enabled);

  auto* menu = &window->trayMenu();
  menu->popup(QPoint(100, 100));
  QApplication::processEvents();
  EXPECT_TRUE(menu->grab().save(picturePath("outside-text-tray-menu")));
  menu->close();
}

// A line break, markup or "&" in a menu's caption: shown as written, on one line, no mnemonic.
TEST(MenuCaption, ShowsEveryTextAsWrittenOnOneLine) {
  const struct {
    std::string text;
    const char* caption;
  } cases[] = {
      {"NUS-Office - 192.168.1.20", "NUS-Office - 192.168.1.20"},
      {"Lab & Office", "Lab && Office"},
      {"&&&", "&&&&&&"},
      {"<b>x</b>", "<b>x</b>"},
      {"One\nTwo\r\nThree", "One Two  Three"},
      {"Name\tCtrl+Q", "Name Ctrl+Q"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const QString caption = platform::MenuCaption(c.text);
    EXPECT_EQ(caption.toStdString(), c.caption) << c.text;
    EXPECT_TRUE(QKeySequence::mnemonic(caption).isEmpty()) << c.text;
  }
}

TEST_F(OutsideTextTest, EveryWindowAndBoxShowsTheNamesAsWritten) {
  // The holder is asked for the printer: the box names it.
  std::uint8_t request[2048] = {4, 1, 1, 192, 168, 1, 20};
  window->OnDriverEvent(request, 2048);
  ASSERT_NE(window->pendingRequestText().find(kLinkName), std::string::npos);
  {
    std::unique_ptr<QMessageBox> box(platform::MakeMessageBox(
        window->pendingRequestText(), app::kProductName, platform::kMbWarnTopMost));
    box->show();
    expectShownAsWritten(*box, kLinkName, "outside-text-request-box", openers);
  }
  for (const std::string* name : {&kLinkName, &kBrokenName}) {
    const std::string suffix = name == &kLinkName ? "link" : "line-break";
    // The device-found notice.
    const QPointer<app::TAboutBox> notice = new app::TAboutBox;
    notice->ShowDeviceFound(*name);
    notice->StandAtRest();
    expectShownAsWritten(*notice, *name, "outside-text-notice-" + suffix, openers);
    ASSERT_TRUE(notice) << "a click on its text closed it";
    notice->close();
    // The eject question.
    app::TEjectDeviceDlg eject;
    eject.DeviceName = *name;
    eject.show();
    expectShownAsWritten(eject, *name, "outside-text-eject-" + suffix, openers);
    eject.hide();
    // Any box whose text holds it.
    std::unique_ptr<QMessageBox> box(
        platform::MakeMessageBox("Device " + *name + " failed.", app::kProductName, platform::kMbOk));
    box->show();
    expectShownAsWritten(*box, *name, "outside-text-box-" + suffix, openers);
  }
}

// The wizard's connect page names the device; its printer list the queues.
TEST_F(OutsideTextTest, TheWizardShowsTheNamesAsWritten) {
  app::AutoLinkList printers, faxes;
  std::vector<app::AFPrinterSection> sections;
  app::WizardServices s;
  s.ask = [](const std::string&, unsigned) { return app::kIdOk; };
  s.linkAndLock = [](const app::DeviceData&) { return true; };
  s.listPrinters = [] { return std::vector<printing::PrinterRow>{{kQueueName, "USB001", "0"}}; };
  s.twainSources = [] { return std::vector<std::string>{kQueueName}; };
  app::TDeviceSetupFm w(core::kWin6x | core::kWin5xOr6x, s);
  w.setup().device = row("1");
  w.setup().printers = &printers;
  w.setup().faxes = &faxes;
  w.setup().sections = &sections;
  w.ShowInstallPage();
  w.show();
  QTest::mouseClick(&w.NextBtn(), Qt::LeftButton);
  expectShownAsWritten(w, kLinkName, "outside-text-wizard-connect", openers);
  QTest::mouseClick(&w.NextBtn(), Qt::LeftButton);
  QApplication::processEvents();
  auto* list = w.findChild<QTreeWidget*>("PrinterListView");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), kQueueName);
  EXPECT_TRUE(w.grab().save(picturePath("outside-text-wizard-printers")));
  EXPECT_TRUE(openers.opened.empty());
  w.hide();
}

// What the version server says stands in the options' panel as it said it.
TEST_F(OutsideTextTest, TheOptionsPanelShowsTheVersionServersTextsAsWritten) {
  test::ReplyServer server;
  server.answer(200, test::versionDocument(
                         "9", "5", "&lt;a href=\"file:///etc/passwd\"&gt;2026&lt;/a&gt;-&lt;b&gt;11&lt;/b&gt;-02",
                         "<Global><Firmware>file:///etc/passwd</Firmware></Global>"));
  ::setenv("TARVEX_VERSION_SERVER", server.host().c_str(), 1);
  app::TOptionFm& options = window->optionForm();
  options.show();
  options.Btn_CheckNowClick();
  ::setenv("TARVEX_VERSION_SERVER", "127.0.0.1:1", 1);
  auto* date = options.findChild<QLabel*>("Label_LVDate");
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->text().toStdString(), app::DateWithSlashes(kDate));
  expectShownAsWritten(options, app::DateWithSlashes(kDate), "outside-text-options", openers);
  // Its download button hands over web addresses only.
  options.findChild<QPushButton*>("Btn_Download")->click();
  EXPECT_TRUE(openers.opened.empty());
  options.hide();
}

}  // namespace

#include "OutsideTextTest.moc"
