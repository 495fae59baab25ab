/*
 * Shows the progress of a WIA scan and runs it. Each showing resets the controls and starts a
 * one-second single-shot timer, and its timeout calls ScanWiaPages with this window as host. The
 * page loop calls back here to log, name the folder and picture, move both progress bars, preview
 * each page and pump events. While it runs, transferring_ is set, and Cancel, closing or Escape
 * only set StopRequested. Once it returns, Cancel becomes Close, Back is enabled as the outcome
 * says, and a close asked for meanwhile ends the dialog with kWiaCancel.
 */
#include "scanning/TNetWIASaveFm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/MessageTable.h"
#include "core/ScopeExit.h"
#include "platform/MessageBoxes.h"
#include "platform/NestedLoop.h"
#include "scanning/BoundedRead.h"
#include "scanning/FileClaims.h"
#include "scanning/FileNames.h"
#include "scanning/PictureImage.h"
#include "scanning/WiaAccess.h"
#include "scanning/WiaRules.h"

namespace scanning {
namespace {

using core::kProductName;

// The wrapping image only borrows p.rgb: packed rows of width*3 bytes with no padding, so a
// 100-pixel-wide page has 300-byte rows.
QImage imageOf(const DecodedPicture& p) {
  QImage image(p.rgb.data(), p.width, p.height, p.width * 3, QImage::Format_RGB888);
  return image.copy();  // detached from the decoder's buffer
}

}  // namespace

TNetWIASaveFm::TNetWIASaveFm(QWidget* parent) : QDialog(parent) {
  setObjectName("NetWIASaveFm");
  setWindowTitle("Network Scanner");
  // The default way to open a folder or picture: as a local file URL, with the desktop's handler
  // for it.
  OpenInShell = [](const std::string& path) {
    QDesktopServices::openUrl(LocalFileUrl(path));
  };

  auto* top = new QVBoxLayout(this);
  auto* header = new QWidget(this);
  header->setAutoFillBackground(true);
  QPalette pal = header->palette();
  pal.setColor(QPalette::Window, Qt::white);
  header->setPalette(pal);
  auto* headerLayout = new QVBoxLayout(header);
  auto* title = new QLabel("        Scanning Picture ", header);
  QFont f = title->font();
  f.setBold(true);
  f.setPointSize(11);
  title->setFont(f);
  headerLayout->addWidget(title);
  headerLayout->addWidget(new QLabel("Please wait while the wizard scans your pictures.", header));
  top->addWidget(header);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(16, 8, 16, 8);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Location :", this), 0, 0);
  Edit_Location = new QLineEdit(this);
  Edit_Location->setReadOnly(true);
  grid->addWidget(Edit_Location, 0, 1);
  grid->addWidget(new QLabel("Picture :", this), 1, 0);
  Edit_FileName = new QLineEdit(this);
  Edit_FileName->setReadOnly(true);
  grid->addWidget(Edit_FileName, 1, 1);
  grid->addWidget(new QLabel("Picture scan progress :", this), 2, 0, 1, 2);
  ScanProgressBar = new QProgressBar(this);
  // The scan bar counts percent from 0 to 100; the save bar is 0..1 until SetSaveProgress gives it
  // the real maximum.
  ScanProgressBar->setRange(0, 100);
  ScanProgressBar->setTextVisible(false);
  PercentLabel = new QLabel("0%", this);
  grid->addWidget(ScanProgressBar, 3, 0, 1, 2);
  grid->addWidget(PercentLabel, 4, 0, 1, 2);
  grid->addWidget(new QLabel("Picture save progress :", this), 5, 0, 1, 2);
  SaveProgressBar = new QProgressBar(this);
  SaveProgressBar->setRange(0, 1);
  SaveProgressBar->setTextVisible(false);
  grid->addWidget(SaveProgressBar, 6, 0, 1, 2);
  CancelLabel = new QLabel("Canceling scan", this);
  CancelLabel->hide();
  grid->addWidget(CancelLabel, 7, 0, 1, 2);
  grid->setRowStretch(8, 1);
  body->addLayout(grid, 1);
  auto* previewHolder = new QWidget(this);
  // The holder is two pixels larger each way, so the boxed label sits at (1,1); ShowPreview later
  // shrinks the label to the page's fitted box inside it.
  previewHolder->setFixedSize(kPreviewWidth + 2, kPreviewHeight + 2);
  ScanImage = new QLabel(previewHolder);
  ScanImage->setObjectName("ScanImage");
  ScanImage->setFrameShape(QFrame::Box);
  ScanImage->setScaledContents(true);
  ScanImage->setGeometry(1, 1, kPreviewWidth, kPreviewHeight);
  body->addWidget(previewHolder, 0, Qt::AlignTop);
  top->addLayout(body, 1);

  auto* buttons = new QHBoxLayout;
  BackBtn = new QPushButton("< Back", this);
  CancelBtn = new QPushButton("Cancel", this);
  buttons->addStretch(1);
  buttons->addWidget(BackBtn);
  buttons->addSpacing(12);
  buttons->addWidget(CancelBtn);
  top->addLayout(buttons);

  // The diagnostics log, kept out of sight.
  LogList = new QListWidget(this);
  LogList->setObjectName("LogList");
  LogList->hide();
  // The timer lets the scan begin from the event loop a second after showing, not from within
  // showEvent.
  Timer = new QTimer(this);
  Timer->setInterval(1000);
  Timer->setSingleShot(true);
  setFixedSize(534, 360);

  using platform::NestedLoop;
  connect(Timer, &QTimer::timeout, this, NestedLoop::slot(*this, [this] { TimerTimer(); }));
  connect(CancelBtn, &QPushButton::clicked, this, NestedLoop::slot(*this, [this] { CancelBtnClick(); }));
  // Back ends the dialog with kWiaBack; it stays disabled until a scan ends with an outcome that
  // allows it.
  connect(BackBtn, &QPushButton::clicked, this, NestedLoop::slot(*this, [this] { done(kWiaBack); }));
  // Read-only edits and a label give no click signal, so their mouse releases are caught in
  // eventFilter.
  for (QObject* o : {static_cast<QObject*>(Edit_Location), static_cast<QObject*>(Edit_FileName),
                     static_cast<QObject*>(ScanImage)})
    o->installEventFilter(this);
}

void TNetWIASaveFm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  platform::NestedLoop::handle(*this, [this] { FormShow(); });
}

// Clears everything a previous run left, so the same window can be shown again for another scan,
// then starts the timer that begins it.
void TNetWIASaveFm::FormShow() {
  Edit_Location->clear();
  Edit_FileName->clear();
  ScanProgressBar->setValue(0);
  SaveProgressBar->setRange(0, 1);
  SaveProgressBar->setValue(0);
  PercentLabel->setText("0%");
  preview_ = QImage();
  ScanImage->clear();
  ScanImage->setGeometry(1, 1, kPreviewWidth, kPreviewHeight);
  BackBtn->setEnabled(false);
  CancelBtn->setText("Cancel");
  CancelLabel->setText("Canceling scan");
  CancelLabel->hide();
  StopRequested = false;
  closeWhenDone_ = false;
  outcome_ = {};
  LogList->clear();
  Timer->start();
}

void TNetWIASaveFm::TimerTimer() {
  Timer->stop();
  ScanPages();
}

void TNetWIASaveFm::ScanPages() {
  {
    transferring_ = true;
    // Cleared on every way out of the block, an exception included, so later closes are not
    // treated as closes during a transfer.
    const core::ScopeExit ended([this] { transferring_ = false; });
    outcome_ = ScanWiaPages(*this);
  }
  CancelBtn->setText("Close");
  BackBtn->setEnabled(outcome_.backEnabled);
  // A close asked for during the transfer is carried out only now, after the loop has returned.
  if (closeWhenDone_) done(kWiaCancel);
}

void TNetWIASaveFm::CancelBtnClick() {
  // One button cancels during the transfer and closes afterwards; its text, set by ScanPages,
  // tells which.
  if (CancelBtn->text() == "Close") {
    done(kWiaCancel);
    return;
  }
  requestStop();
}

// Only marks the request; StopRequested is for the page loop to see, and nothing here ends the
// transfer at once.
void TNetWIASaveFm::requestStop() {
  CancelLabel->show();
  StopRequested = true;
}

void TNetWIASaveFm::closeEvent(QCloseEvent* event) {
  // Closing during a transfer cancels it; the window goes once the device has stopped.
  if (transferring_) {
    // The close is refused for now and done by ScanPages once the loop ends.
    event->ignore();
    closeWhenDone_ = true;
    requestStop();
    return;
  }
  QDialog::closeEvent(event);
}

// The page loop runs inside this window's modal loop: hiding the window under it would leave the
// loop running behind a usable main window, so during a transfer this only asks it to stop.
void TNetWIASaveFm::reject() {
  if (transferring_) {
    requestStop();
    return;
  }
  Timer->stop();  // a transfer that has not begun never will
  QDialog::reject();
}

bool TNetWIASaveFm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    platform::NestedLoop::handle(*this, [this, watched] {
      if (watched == Edit_Location) Edit_LocationClick();
      else if (watched == Edit_FileName) Edit_FileNameClick();
      else if (watched == ScanImage) ScanImageClick();
    });
  }
  // The event still goes on to the widget as it would without the filter.
  return QDialog::eventFilter(watched, event);
}

void TNetWIASaveFm::Edit_LocationClick() { OpenInShell(PathBytes(Edit_Location->text())); }

void TNetWIASaveFm::Edit_FileNameClick() {
  if (Edit_FileName->text().isEmpty()) return;
  // Joins the location and name texts as they stand; nothing opens while no picture has been
  // named.
  OpenInShell(PathBytes(Edit_Location->text() + Edit_FileName->text()));
}

void TNetWIASaveFm::ScanImageClick() {
  // With no preview shown, for example when a page could not be read, a click does nothing.
  if (!preview_.isNull()) Edit_FileNameClick();
}

// The list is hidden, so lines logged here are kept but not shown.
void TNetWIASaveFm::Log(const std::string& line) { LogList->addItem(QString::fromStdString(line)); }

void TNetWIASaveFm::Message(const std::string& text) {
  platform::messageBoxes().show(text, kProductName, platform::kMbOk);
}

void TNetWIASaveFm::SetLocation(const std::string& folder) {
  Edit_Location->setText(PathText(folder));
  // The cursor goes to the end so the end of a long folder path stays in view.
  Edit_Location->setCursorPosition(static_cast<int>(Edit_Location->text().size()));
}

void TNetWIASaveFm::SetPicture(const std::string& name) {
  Edit_FileName->setText(PathText(name));
}

void TNetWIASaveFm::SetScanProgress(int percent, const std::string& label) {
  ScanProgressBar->setValue(percent);
  PercentLabel->setText(QString::fromStdString(label));
}

// The page itself, read through the descriptor on which it was found to be the transfer's file
// (never through a link put in its name, never waiting on a FIFO there).
void TNetWIASaveFm::ShowPreview(const std::string& file, bool jpeg) {
  QImage image;
  const ReadFile page = OpenPageForReading(file);
  // JPEG pages are read only up to kMaxPictureFileBytes and then decoded; other pages are loaded
  // from the same descriptor.
  if (page && jpeg) {
    if (const auto bytes = ReadFileAtMost(::fileno(page.get()), kMaxPictureFileBytes))
      if (const auto decoded = DecodeJpegScaled(bytes->data(), bytes->size(), 8)) image = imageOf(*decoded);
  } else if (page) {
    image = LoadPictureImage(::fileno(page.get()));  // no image reader's limit on a large page
  }
  // A page that could not be read leaves preview_ null, which ScanImageClick checks.
  preview_ = image;
  // A failed read puts the label back to the full preview box; otherwise it is sized to the page's
  // proportions and the pixmap is stretched into it.
  const PreviewBox box = image.isNull() ? PreviewBox{kPreviewWidth, kPreviewHeight}
                                        : FitPreviewBox(image.width(), image.height());
  ScanImage->setGeometry(1, 1, box.width, box.height);
  if (image.isNull()) ScanImage->clear();
  else ScanImage->setPixmap(QPixmap::fromImage(image));
}

void TNetWIASaveFm::SetCancelLabel(const std::string& text) {
  CancelLabel->setText(QString::fromStdString(text));
  CancelLabel->show();
}

void TNetWIASaveFm::SetSaveProgress(int position, int maximum) {
  // The range is set before the value because a value outside the old range would be ignored, for
  // example position 3 while the range is still 0..1.
  SaveProgressBar->setRange(0, maximum);
  SaveProgressBar->setValue(position);
}

// The program's end, asked for meanwhile, stops the transfer as Cancel does.
void TNetWIASaveFm::ProcessMessages() {
  if (!platform::NestedLoop::processEvents()) requestStop();
}

// The page loop is given the system's temporary folder, as a byte path.
std::string TNetWIASaveFm::TemporaryFolder() { return PathBytes(QDir::tempPath()); }

}  // namespace scanning
