// The main window's device menu: opened by a click (300 ms later), a right click or a resting
// pointer, with the items the row allows, and the Connect, Disconnect and Request To Use commands.
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>

#include "app/DeviceListView.h"
#include "app/DeviceMenu.h"
#include "app/Dialogs.h"
#include "app/Eject.h"
#include "app/Icons.h"
#include "app/TEjectDeviceDlg.h"
#include "app/TMainFm.h"
#include "core/DriverInterface.h"
#include "core/NetInfo.h"

namespace app {

// Builds the row menu once. The two "Manage Device" items, one per road, are told apart by
// PrepareDeviceMenu's visibility. It also sets up the three timers and filters the list's
// viewport.
void TMainFm::buildDeviceMenu() {
  deviceMenu_ = new QMenu(this);
  deviceMenu_->setObjectName("PopupMenu_ForDevice");
  printManageDevMItem_ =
      deviceMenu_->addAction("Manage Device", this, &TMainFm::PrintManageDevMItemClick);
  scanManageDevMItem_ = deviceMenu_->addAction("Manage Device", this, &TMainFm::ScanManageDevMItemClick);
  deviceMenu_->addSeparator();
  scanNowMItem_ = deviceMenu_->addAction("Scan Now", this, &TMainFm::ScanNowMItemClick);
  deviceMenu_->addSeparator();
  connectMItem_ = deviceMenu_->addAction("Connect", this, &TMainFm::ConnectMItemClick);
  disconnectMItem_ = deviceMenu_->addAction("Disconnect", this, &TMainFm::DisconnectMItemClick);
  requestUseMItem_ = deviceMenu_->addAction("Request To Use", this, &TMainFm::RequestUseMItemClick);
  connectMItem_->setIcon(menuPicture(0));
  disconnectMItem_->setIcon(menuPicture(1));
  requestUseMItem_->setIcon(menuPicture(4));
  connect(deviceMenu_, &QMenu::aboutToShow, this, [this] {
    setCursor(Qt::PointingHandCursor);
    activateWindow();
  });
  connect(deviceMenu_, &QMenu::aboutToHide, this, [this] {
    unsetCursor();
    timerPopupEnter_.stop();  // the hover close ends with the menu
  });

  // Click delay and hover delay fire once. The popup timer repeats, checking every second while
  // the menu is open.
  timerClick_.setInterval(300);
  timerClick_.setSingleShot(true);
  connect(&timerClick_, &QTimer::timeout, this, &TMainFm::Timer_ClickTimer);
  timerMouseEnter_.setInterval(1000);
  timerMouseEnter_.setSingleShot(true);
  connect(&timerMouseEnter_, &QTimer::timeout, this, &TMainFm::Timer_MouseEnterTimer);
  timerPopupEnter_.setInterval(1000);
  connect(&timerPopupEnter_, &QTimer::timeout, this, &TMainFm::Timer_PopupEnterTimer);
  listView_->viewport()->installEventFilter(this);
  // Mouse tracking makes moves arrive without a button held, so hovering can open the menu.
  listView_->viewport()->setMouseTracking(true);
}

// Gives a mutable row for the current index, or null when there is none.
DeviceData* TMainFm::selectedDevice() const {
  const QModelIndex current = listView_->currentIndex();
  if (!current.isValid()) return nullptr;
  return const_cast<DeviceData*>(listView_->model().device(current.row()));
}

void TMainFm::selectRow(const DeviceData* row) {
  // A selection made here drops any remembered menu target, so commands act on the newly selected
  // row. A row not in the model leaves the selection unchanged.
  menuTarget_.reset();
  const int at = listView_->model().rowOf(row);
  if (at >= 0) listView_->setCurrentIndex(listView_->model().index(at));
}

bool TMainFm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == listView_->viewport()) {
    // A press and a double click take the same handler, which tells them apart.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
      ListViewMouseDown(static_cast<QMouseEvent*>(event));
    else if (event->type() == QEvent::MouseMove)
      ListViewMouseMove(static_cast<QMouseEvent*>(event));
    else if (event->type() == QEvent::MouseButtonRelease &&
             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // A release cancels a pending hover popup.
      timerMouseEnter_.stop();
      // The click: the menu opens 300 ms later unless a double click came; the release that ends
      // a double click starts nothing.
      if (doubleClicked_) doubleClicked_ = false;
      else timerClick_.start();
    }
  }
  // Events are passed on in every case and are never consumed here.
  return QMainWindow::eventFilter(watched, event);
}

void TMainFm::ListViewMouseDown(QMouseEvent* event) {
  // Only the left and right buttons count.
  if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
  clickPoint_.reset();
  clickRow_ = nullptr;
  doubleClicked_ = false;
  menuTarget_.reset();  // a menu closed unused chooses nothing for a double click
  // The whole width of a row counts: the row is looked up in the picture column.
  const QModelIndex index = listView_->indexAt(QPoint(48, event->position().toPoint().y()));
  if (!index.isValid()) return;
  // The pressed row becomes the selection and is remembered for the click timer.
  listView_->choosePressedRow(index);
  clickRow_ = selectedDevice();
  if (!clickRow_) return;
  clickPoint_ = event->globalPosition().toPoint();
  if (event->type() == QEvent::MouseButtonDblClick) {
    // Only a left double click runs the default action. A right one just cancels the timers and
    // opens nothing.
    doubleClicked_ = event->button() == Qt::LeftButton;
    timerClick_.stop();
    timerMouseEnter_.stop();
    // The default action, once the mouse event is done with.
    if (doubleClicked_) QTimer::singleShot(0, this, &TMainFm::DeviceItemAction);
    return;
  }
  // A right press opens the menu at once, without the click delay.
  if (event->button() == Qt::RightButton) {
    timerMouseEnter_.stop();
    PrepareDeviceMenu();
    popDeviceMenu(*clickPoint_);
  }
}

void TMainFm::Timer_ClickTimer() {
  timerClick_.stop();
  // Wherever the click was, on any monitor; for the row pressed, wherever the pointer went since.
  if (!clickPoint_ || !clickRow_) return;
  // Selects the pressed row again so that the menu is built for it, not for whatever is selected
  // now.
  selectRow(clickRow_);
  PrepareDeviceMenu();
  popDeviceMenu(*clickPoint_);
}

void TMainFm::ListViewMouseMove(QMouseEvent* event) {
  // The pointing hand shows only over a row. Elsewhere the cursor stays reset.
  listView_->viewport()->unsetCursor();
  const QModelIndex index = listView_->indexAt(QPoint(48, event->position().toPoint().y()));
  if (!index.isValid()) return;
  listView_->viewport()->setCursor(Qt::PointingHandCursor);
  const QPoint global = event->globalPosition().toPoint();
  // A move event at the same screen point does not restart the hover delay.
  if (global == hoverPoint_) return;
  hoverPoint_ = global;
  timerMouseEnter_.stop();
  hoverRow_ = listView_->model().device(index.row());
  timerMouseEnter_.start();
}

void TMainFm::Timer_MouseEnterTimer() {
  timerMouseEnter_.stop();
  // Opens only if the pointer is still exactly where the last move left it, one second later.
  if (!hoverRow_ || QCursor::pos() != hoverPoint_) return;
  // Starts the one-second checks that close the hover menu once the pointer leaves it.
  timerPopupEnter_.start();
  selectRow(hoverRow_);
  PrepareDeviceMenu();
  popDeviceMenu(hoverPoint_);
}

void TMainFm::Timer_PopupEnterTimer() {
  // The menu's own place on the screen decides, whichever way it opened.
  if (!deviceMenu_->isVisible()) {
    // The menu already closed, so polling ends.
    timerPopupEnter_.stop();
    return;
  }
  if (!deviceMenu_->geometry().contains(QCursor::pos())) {
    timerPopupEnter_.stop();
    deviceMenu_->close();
  }
}

void TMainFm::popDeviceMenu(const QPoint& at) {
  // A non-blocking popup, opened only while a row is selected.
  if (selectedDevice()) deviceMenu_->popup(at);
}

// Hides every item and clears the target first, so a null row leaves an empty menu. Otherwise the
// row's keys are remembered and app::PrepareDeviceMenu picks captions and visible items. The
// stored scan set-up is read through the lambda, only if it asks.
void TMainFm::PrepareDeviceMenu() {
  DeviceData* d = selectedDevice();
  for (QAction* a : {printManageDevMItem_, scanManageDevMItem_, scanNowMItem_, connectMItem_,
                     disconnectMItem_, requestUseMItem_})
    a->setVisible(false);
  menuTarget_.reset();
  if (!d) return;
  // These four keys are what commandTarget matches against to find the row again.
  menuTarget_ = MenuTarget{d->serverName, d->serverIp, d->port, d->identity};
  const DeviceMenuItems items = app::PrepareDeviceMenu(*d, computerName_, [&] {
    AutoConnectInfo r;
    r.serverIp = d->serverIp;
    r.serverMac = d->serverMac;
    r.deviceVid = d->vid;
    r.devicePid = d->pid;
    r.deviceSno = d->serial;
    return ReadDeviceSetting(kSettingsKey, r) &&
           ScanSetUpIn(r.printerEnable, r.printerName, r.scanIndex, r.scanNameTwain,
                       core::WindowsVersionFlags);
  });
  printManageDevMItem_->setText(QString::fromStdString(items.printManageCaption));
  scanManageDevMItem_->setText(QString::fromStdString(items.scanManageCaption));
  printManageDevMItem_->setVisible(items.printManage);
  scanManageDevMItem_->setVisible(items.scanManage);
  scanNowMItem_->setVisible(items.scanNow);
  connectMItem_->setVisible(items.connect);
  disconnectMItem_->setVisible(items.disconnect);
  requestUseMItem_->setVisible(items.requestUse);
  // Rows of any type other than mass storage get their printer and fax binding indexes refreshed
  // each time the menu is prepared.
  if (UpperCase(d->type) != "MASS STORAGE") {
    d->printerIndex = FindAutoConnectEntry(d->serverMac, d->identity, d->printerName, true);
    d->faxIndex = FindAutoConnectEntry(d->serverMac, d->identity, d->faxName, false);
  }
}

namespace {

// The flag is down again before any message is shown, on every way out.
struct DriverCall {
  // Sets DriverCallBusy for the scope and clears it in the destructor, even when the driver call
  // throws.
  DriverCall() { DriverCallBusy = true; }
  ~DriverCall() { DriverCallBusy = false; }
};

void showResult(LinkResult r) {
  const std::string text = LinkResultMessage(r);
  // A result with an empty message shows nothing.
  if (!text.empty()) messageBoxes().show(text, kProductName, kMbOk);
}

}  // namespace

// A remembered menu target is used once and then cleared, and later calls fall back to the
// selection. A target whose row is gone gives a warning and null.
DeviceData* TMainFm::commandTarget() {
  if (!menuTarget_) return selectedDevice();
  const MenuTarget t = *menuTarget_;
  menuTarget_.reset();
  for (const auto& r : rows_.rows()) {
    DeviceData& d = *r.data;
    if (d.serverName == t.serverName && d.serverIp == t.serverIp && d.port == t.port &&
        d.identity == t.identity)
      return &d;
  }
  messageBoxes().show(kDeviceGoneText, kProductName, kMbWarnTopMost);
  return nullptr;
}

void TMainFm::ConnectMItemClick() {
  try {
    const DeviceData* row = commandTarget();
    if (!row) return;
    const DeviceData c = *row;  // the row itself changes only with the driver's next list
    LinkResult r;
    {
      DriverCall busy;
      r = ConnectDevice(c);
      // The bound queue is put online only when the connect is done.
      if (r == LinkResult::Done) setBoundQueueState(c, /*offline=*/false);
    }
    showResult(r);
  } catch (...) {
  }
}

bool TMainFm::askToDisconnectBusy(const std::string& displayName, EjectTrouble trouble) {
  ejectDlg_->DeviceName = displayName;
  ejectDlg_->Trouble = trouble;
  // Returns the dialog's result as the user's decision to go on.
  return ejectDlg_->ShowModal();
}

void TMainFm::DisconnectMItemClick() {
  try {
    const DeviceData* row = commandTarget();
    if (!row) return;
    const DeviceData c = *row;
    if (c.bus == platform::kInvalidHandle) return;
    // A declined or failed eject leaves the device connected.
    if (!EjectBeforeDisconnect(c, [this](const std::string& n, EjectTrouble t) { return askToDisconnectBusy(n, t); }))
      return;
    LinkResult r;
    {
      DriverCall busy;
      r = DisconnectDevice(c);
      // The bound queue goes offline only when the disconnect is done.
      if (r == LinkResult::Done) setBoundQueueState(c, /*offline=*/true);
    }
    showResult(r);
  } catch (...) {
  }
}

void TMainFm::RequestUseMItemClick() {
  try {
    if (const DeviceData* row = commandTarget()) RequestDeviceUse(*row);
  } catch (...) {
  }
}

// Ejects and unlinks every device with a bus handle that this computer owns. It returns false if
// the user kept any of them, and the rest are unlinked anyway. The busy flag covers the whole
// walk.
bool TMainFm::EjectAllStorage() {
  bool cancelled = false;
  DriverCall busy;
  // A copy: the walk must not follow rows that change under it.
  std::vector<DeviceData> held;
  for (const auto& r : rows_.rows())
    if (r.data->bus != platform::kInvalidHandle && r.data->owner == computerName_)
      held.push_back(*r.data);
  for (const DeviceData& d : held) {
    try {
      if (!EjectBeforeDisconnect(d, [this](const std::string& n, EjectTrouble t) { return askToDisconnectBusy(n, t); })) {
        cancelled = true;
        continue;
      }
    } catch (...) {
      continue;  // ids that are not hexadecimal: left connected, the shutdown goes on
    }
    // The unlink's result is not checked here.
    core::UnlinkDevice(d.bus, d.port);
  }
  return !cancelled;
}

}  // namespace app
