// Every window, dialog and notice of the program rendered for a person to look at, with the
// check that no text of theirs is cut.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <memory>

#include "app/Dialogs.h"
#include "app/Eject.h"
#include "app/GuardedApplication.h"
#include "app/TAboutBox.h"
#include "app/TEjectDeviceDlg.h"
#include "app/TMainFm.h"
#include "core/MessageTable.h"

namespace {

// QApplication keeps a reference to argc and pointers into argv, so both live at namespace scope
// and outlive the application object.
int argc = 1;
char programName[] = "test_gui";
char* argv[] = {programName, nullptr};

// Pictures go next to the build's binary directory. mkpath also succeeds when the directory
// already exists, so calling this for every picture is harmless.
QString outputDir() {
  const QString dir = QString(TARVEX_BIN_DIR) + "/../test-output/windows";
  QDir().mkpath(dir);
  return dir;
}

// A label shows its whole text when the height its text needs at its width fits.
void expectLabelsWhole(QWidget& w, const char* what) {
  // Empty or hidden labels are skipped because they take no room in the window.
  for (QLabel* label : w.findChildren<QLabel*>()) {
    if (label->text().isEmpty() || !label->isVisible()) continue;
    // A wrapping label's height depends on its width, so heightForWidth is asked at its actual
    // width. A one-line label is checked against its size hint in both width and height.
    const int needed = label->wordWrap() ? label->heightForWidth(label->width())
                                         : label->sizeHint().height();
    EXPECT_LE(needed, label->height()) << what << ": " << label->text().toStdString();
    if (!label->wordWrap()) {
      EXPECT_LE(label->sizeHint().width(), label->width())
          << what << ": " << label->text().toStdString();
    }
    // Inside its window, too.
    const QRect inWindow(label->mapTo(&w, QPoint(0, 0)), label->size());
    EXPECT_TRUE(w.rect().contains(inWindow)) << what << ": " << label->text().toStdString();
  }
}

// A single QApplication is created for the whole suite, because widgets cannot be built without
// one and the instance check avoids creating a second.
class WindowPicturesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void save(QWidget& w, const char* name) {
    // Pending events are processed first, so layout and painting are up to date before grab
    // renders the widget into a pixmap.
    QApplication::processEvents();
    EXPECT_TRUE(w.grab().save(outputDir() + "/" + name + ".png")) << name;
  }
};

TEST_F(WindowPicturesTest, TheEjectDialogShowsItsWholeMessage) {
  // The same long device name is shown with each kind of trouble, and each picture is saved under
  // its own name.
  for (const auto& [trouble, name] :
       {std::pair{app::EjectTrouble::Busy, "TEjectDeviceDlg"},
        std::pair{app::EjectTrouble::RecordsUnreadable, "TEjectDeviceDlg-records-unreadable"}}) {
    app::TEjectDeviceDlg dlg;
    dlg.DeviceName = "SanDisk - Ultra USB 3.0 Flash Drive of the office";
    dlg.Trouble = trouble;
    // Processing events after show lets the dialog lay out before its labels are measured.
    dlg.show();
    QApplication::processEvents();
    expectLabelsWhole(dlg, name);
    save(dlg, name);
    dlg.hide();
  }
}

TEST_F(WindowPicturesTest, TheNoticesShowTheirWholeTexts) {
  struct Case {
    const char* name;
    std::function<void(app::TAboutBox&)> show;
  } cases[] = {
      {"TAboutBox-about", [](app::TAboutBox& n) { n.ShowAbout("2.4.1"); }},
      {"TAboutBox-new-version",
       [](app::TAboutBox& n) { n.ShowNewVersion("v2.5", "http://example.invalid/"); }},
      {"TAboutBox-device-found",
       [](app::TAboutBox& n) { n.ShowDeviceFound("Brother - HL-L2350DW series"); }},
      {"TAboutBox-device-found-long",
       [](app::TAboutBox& n) {
         n.ShowDeviceFound("Hewlett-Packard Development Company of the West Coast L.P. - "
                           "LaserJet Enterprise Flow MFP M634z Multifunction Printer");
       }},
  };
  for (const auto& c : cases) {
    auto* notice = new app::TAboutBox;
    c.show(*notice);
    // StandAtRest puts the notice where its slide ends, so labels are measured and pictured in
    // their final place.
    notice->StandAtRest();
    QApplication::processEvents();
    expectLabelsWhole(*notice, c.name);
    save(*notice, c.name);
    notice->close();
  }
}

// The lines a label shows its text on.
int shownLines(const QLabel& label) {
  // Rounds the needed height to the nearest whole line. For example, a height of 38 with a line
  // spacing of 17 gives (38 + 8) / 17 = 2.
  const int h = label.wordWrap() ? label.heightForWidth(label.width()) : label.sizeHint().height();
  const int line = QFontMetrics(label.font()).lineSpacing();
  return (h + line / 2) / line;
}

// The new-version notice breaks its text only after " is", whatever the version, and stands
// inside the work area.
TEST_F(WindowPicturesTest, TheNewVersionNoticeBreaksOnlyWhereItsTextDoes) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  // The versions range from short to parts of the largest 32-bit value, so a long version must not
  // add a break of its own.
  for (const char* version : {"v2.5", "v12.34", "v2147483647.2147483647"}) {
    auto* notice = new app::TAboutBox;
    notice->ShowNewVersion(version, "http://example.invalid/");
    notice->StandAtRest();
    QApplication::processEvents();
    QLabel* message = nullptr;
    // The message label is found by the end of its text. If several matched, the last one would be
    // used.
    for (QLabel* l : notice->findChildren<QLabel*>())
      if (l->text().endsWith("now avaiable !")) message = l;
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text().toStdString(),
              std::string("Velmora Network USB Utility ") + version + " is\nnow avaiable !");
    EXPECT_EQ(shownLines(*message), 2) << version;
    expectLabelsWhole(*notice, version);
    EXPECT_TRUE(work.contains(notice->geometry())) << version;
    // Only the middle-length version is saved as a picture; the others are only checked.
    if (std::string(version) == "v12.34") save(*notice, "TAboutBox-new-version-long");
    notice->close();
  }
}

// From its first step to its last, a notice's window stands where it rests, inside the work area:
// only its panel slides.
TEST_F(WindowPicturesTest, ANoticeStandsInsideTheWorkAreaWhileItSlides) {
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  auto* notice = new app::TAboutBox;
  ASSERT_TRUE(notice->ShowDeviceFound("Brother - HL-L2350DW series"));
  // The geometry is taken right after the first slide step. It must equal the geometry at rest,
  // because only the inner panel moves.
  const QRect first = notice->geometry();
  EXPECT_TRUE(work.contains(first)) << first.y() << " + " << first.height() << " below " << work.bottom();
  notice->StandAtRest();
  EXPECT_EQ(notice->geometry(), first);
  // QRect::bottom is top + height - 1, so the line one below the window's last row is bottom() +
  // 1.
  EXPECT_EQ(first.bottom() + 1, notice->targetLine());
  notice->close();
}

TEST_F(WindowPicturesTest, MessageBoxesAndMenus) {
  const struct {
    const char* name;
    std::string text;
    unsigned style;
  } boxes[] = {
      {"MessageBox-link-failed", core::LoadMessage("SFail_Link"), app::kMbOk},
      {"MessageBox-request", "Please release the Brother - HL-L2350DW.\nDisconnect utility for other user.",
       app::kMbWarnTopMost},
      {"MessageBox-device-gone", app::kDeviceGoneText, app::kMbWarnTopMost},
      {"MessageBox-event-failed",
       "vector::_M_range_check: __n (which is 4) >= this->size() (which is 4)",
       app::kEscapedErrorStyle},
      {"MessageBox-settings-unreadable",
       app::UnreadableSettingsText(app::kProductName,
                                   "/tmp/tarvex-sim-1000/hosts/OFFICE-PC/registry.db",
                                   "file is not a database"),
       app::kMbOk | app::kMbIconExclamation},
      {"MessageBox-printer-list-refused",
       app::AFPrinterIniRefusalText("/opt/tarvex/bin/AFPrinter.ini",
                                    app::AFPrinterIniFile::Result::TooLarge, 104857600,
                                    app::AFPrinterIniFile::kMaxBytes),
       app::kMbOk | app::kMbIconExclamation},
  };
  for (const auto& b : boxes) {
    // The unique_ptr owns each box, so every box is deleted at the end of its iteration.
    std::unique_ptr<QMessageBox> box(app::MakeMessageBox(b.text, app::kProductName, b.style));
    box->show();
    QApplication::processEvents();
    expectLabelsWhole(*box, b.name);
    // Its caption fits a title bar with an icon and three buttons of some 25 pixels each.
    QFont title = box->font();
    title.setBold(true);
    // The bold font of the product name plus 100 pixels stands for the caption, its icon and its
    // three buttons.
    EXPECT_GE(box->width(), QFontMetrics(title).horizontalAdvance(app::kProductName) + 100) << b.name;
    save(*box, b.name);
  }
}

}  // namespace
