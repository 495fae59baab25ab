// The device menu's binding commands: the set-up wizard on a copy of the row, then the binding,
// the scanner choice and the registered scanners stored, and the device released again.
#include <QAction>
#include <cstring>

#include "app/BindingCommands.h"
#include "app/DeviceListView.h"
#include "app/Dialogs.h"
#include "app/TDeviceSetupFm.h"
#include "app/TMainFm.h"
#include "core/DriverInterface.h"
#include "core/MessageTable.h"
#include "core/NetInfo.h"
#include "platform/Clock.h"
#include "printing/PrinterPorts.h"
#include "printing/PrinterQueueState.h"
#include "scanning/TNetScanFm.h"
#include "platform/NestedLoop.h"

namespace app {
namespace {

namespace tw = platform::twain;

// Lock time in seconds that the wizard's link step passes to LockDevice, together with the value
// 2.
constexpr std::uint32_t kUserLockSeconds = 3600;
// The wizard's settle step runs up to 10 rounds of 200 ms, about two seconds, and stops early once
// processEvents returns false.
constexpr int kSettleRounds = 10;
constexpr std::uint32_t kSettleMs = 200;

// WIA systems: neither Windows 5.0 nor 4.0.
bool wiaSystem() { return (core::WindowsVersionFlags & (core::kWin50 | core::kWin40)) == 0; }

// The product names of the TWAIN sources, in the order the source manager gives them, through the
// scanning window's component: the program's only one, whose manager must stay open.
std::vector<std::string> twainSourceNames(scanning::TNetScanFm& scanFm) {
  std::vector<std::string> names;
  // If TWAIN cannot be started, the wizard gets an empty source list.
  if (!scanFm.StartTwain()) return names;
  for (const tw::TW_IDENTITY& id : scanning::ListDataSources(scanFm.ZELTwain))
    names.push_back(tw::str32(id.ProductName));
  return names;
}

// The menu item is off while its command runs, on every way out.
struct ItemOff {
  // The item is disabled on construction and enabled again by the destructor, so a command that
  // throws into its catch-all still leaves it usable. It is built only after the early returns, so
  // a command that returns early never disables the item.
  explicit ItemOff(QAction* item) : item_(item) { item_->setEnabled(false); }
  ~ItemOff() { item_->setEnabled(true); }
  QAction* item_;
};

}  // namespace

// Builds the wizard's callbacks and hands them over by move. The setup then points straight at the
// window's printer, fax and section tables, so the wizard edits those lists in place. This must
// run before either Manage Device command, since both dereference deviceSetupFm_.
void TMainFm::createDeviceSetup() {
  WizardServices s;
  s.ask = [](const std::string& text, unsigned style) { return messageBoxes().show(text, kProductName, style); };
  s.linkAndLock = [](const DeviceData& d) {
    // The lock is tried only if the link succeeded, and a failure of either gives false.
    return core::LinkDevice(d.bus, d.port) && core::LockDevice(d.bus, d.port, 2, kUserLockSeconds);
  };
  s.settle = [] {
    for (int i = 0; i < kSettleRounds && platform::NestedLoop::processEvents(); ++i)
      platform::clock().sleepMs(kSettleMs);
  };
  s.listPrinters = [] { return printing::ListPrinters(); };
  s.twainSources = [this] { return twainSourceNames(netScanFm()); };
  // A port list that cannot be read is no reason to warn: the watcher looks again at the job.
  s.autoConnectPort = [](const std::string& port) {
    return printing::IsAutoConnectPort(port) != printing::PortVerdict::Refused;
  };
  s.stopWatcher = [this](std::size_t i) {
    // Without a watcher set there is nothing to stop.
    if (watchers_) watchers_->StopOne(printing::WatchKind::Printer, i);
  };
  s.startWatcher = [this](std::size_t i) { StartPrinterWatcher(i); };
  deviceSetupFm_ = std::make_unique<TDeviceSetupFm>(core::WindowsVersionFlags, std::move(s));
  DeviceSetup& w = deviceSetupFm_->setup();
  w.printers = &printers_;
  w.faxes = &faxes_;
  w.sections = &afPrinterIni_.table();
}

void TMainFm::StartPrinterWatcher(std::size_t i) {
  // Nothing starts while closing, without watchers, or for an index past the printer list.
  if (!watchers_ || closing_ || i >= printers_.size()) return;
  watchers_->StartOne(printing::WatchKind::Printer, i, WatchEntryOf(*printers_[i], printing::WatchKind::Printer));
}

void TMainFm::PrintManageDevMItemClick() {
  try {
    const DeviceData* row = commandTarget();
    // A row without a bus handle gets no wizard.
    if (!row || row->bus == platform::kInvalidHandle) return;
    // The wizard and the later steps work on a copy, because the row can change while the modal
    // wizard lets messages run.
    const DeviceData c = *row;
    ItemOff off(printManageDevMItem_);
    DeviceSetup& w = deviceSetupFm_->setup();
    w.device = c;
    w.printerMode = true;
    w.previousCount = static_cast<std::int32_t>(printers_.size());
    std::string queue;
    // The existing binding's index, or -1 when none is stored. This also fills queue.
    w.currentIndex = FindAutoConnectEntry(c.serverMac, c.identity, queue, true);
    w.bound = false;
    w.replacedIndex = -1;
    w.scanSupport = 0;
    w.scannerName.clear();
    bool troubleshooting = false;
    AutoConnectInfo stored = DeviceRecordKey(c);
    if (ReadDeviceSetting(kSettingsKey, stored)) {
      w.scanSupport = stored.scanIndex;
      w.scannerName = stored.scanNameTwain;
      // The troubleshooting page is chosen only when the stored record names a printer and has
      // printing enabled.
      troubleshooting = !stored.printerName.empty() && stored.printerEnable;
    }
    // On WIA systems the display name replaces any stored TWAIN name.
    if (wiaSystem()) w.scannerName = c.displayName;
    const AutoLinkListSnapshot asStored(printers_);
    const bool shown = troubleshooting ? deviceSetupFm_->ShowTroubleshootPage()
                                       : (deviceSetupFm_->ShowInstallPage(), true);
    const bool ok = shown && deviceSetupFm_->ShowModal(this);
    // The install road closes with OK right after it moved the watchers, so a run that ends
    // otherwise has moved none: only the list is put back.
    if (!ok) asStored.Restore(printers_);

    // A binding is stored only after OK and when the wizard left a valid index.
    if (ok && w.currentIndex > -1) {
      const auto replaced = StorePrinterBinding(
          kSettingsKey, c, printers_, w.currentIndex, w.bound, w.replacedIndex,
          [this](std::size_t i) {
            if (watchers_) watchers_->RemoveEntry(printing::WatchKind::Printer, i);
          });
      if (replaced) {
        // The replaced record's identity is rebuilt in the rows' form, e.g. vid A, pid B and
        // serial C give "A - B - C", so that its row can be found and refreshed.
        const std::string identity = replaced->deviceVid + " - " + replaced->devicePid + " - " + replaced->deviceSno;
        if (DeviceData* other = rows_.FindDeviceRow(replaced->serverName, replaced->serverIp, identity)) {
          other->printerIndex = FindAutoConnectEntry(other->serverMac, other->identity, other->printerName, true);
          SetDeviceStatusText(*other, deviceContext());
        }
      }
      // The troubleshooting page moves no watcher: the device's follows its binding once stored,
      // when the binding names another queue than the watcher has.
      const int mine = FindAutoConnectEntry(c.serverMac, c.identity, queue, true);
      if (troubleshooting && mine > -1) {
        const auto i = static_cast<std::size_t>(mine);
        const printing::TPrintThread* t = watchers_ ? watchers_->watcher(printing::WatchKind::Printer, i) : nullptr;
        const bool running = t && !t->finished();
        if (WatcherMustFollow(running ? &t->entry() : nullptr, *printers_[i])) StartPrinterWatcher(i);
      }
    }
    // The scanner choice is written even after a cancel, with the values the wizard holds; for a
    // cancelled run these are the preloaded ones.
    StoreScannerChoice(kSettingsKey, c, w.scanSupport, w.scannerName, false);
    afterBinding(c, troubleshooting);
  } catch (...) {
  }
}

// The scanning counterpart of the print wizard. Troubleshooting is chosen when the stored scan
// index is 1.
void TMainFm::ScanManageDevMItemClick() {
  try {
    const DeviceData* row = commandTarget();
    if (!row || row->bus == platform::kInvalidHandle) return;
    // The copy is not const, because the install road updates its type along with the row's.
    DeviceData c = *row;
    ItemOff off(scanManageDevMItem_);
    DeviceSetup& w = deviceSetupFm_->setup();
    w.device = c;
    w.scanSupport = 0;
    w.scannerName.clear();
    bool troubleshooting = false;
    AutoConnectInfo stored = DeviceRecordKey(c);
    if (ReadDeviceSetting(kSettingsKey, stored)) {
      w.scanSupport = stored.scanIndex;
      w.scannerName = stored.scanNameTwain;
      troubleshooting = stored.scanIndex == 1;
    }
    if (wiaSystem()) w.scannerName = c.displayName;
    const bool shown = troubleshooting ? deviceSetupFm_->ShowTroubleshootPage()
                                       : (deviceSetupFm_->ShowInstallPage(), true);
    if (shown && deviceSetupFm_->ShowModal(this)) {
      // The key kept in scannerIds_, e.g. vid 04F9 and pid 0042 give "Vid_04F9&Pid_0042".
      const std::string id = "Vid_" + c.vid + "&Pid_" + c.pid;
      if (!troubleshooting) {
        if (DeviceData* r = rows_.FindDeviceRow(c.serverName, c.serverIp, c.identity)) {
          r->type = c.type = "Scanner";
          rows_.SetPicture(r, kPictureScanner);
        }
        RegisterScannerId(kSettingsKey, c.vid, c.pid, c.identity);
        scannerIds_.push_back(id);
      } else if (w.scanSupport == 0) {
        if (DeviceData* r = rows_.FindDeviceRow(c.serverName, c.serverIp, c.identity)) {
          r->type = c.type = "UNKNOWN";
          rows_.SetPicture(r, kPictureOther);
        }
        UnregisterScannerId(kSettingsKey, c.vid, c.pid);
        std::erase(scannerIds_, id);
      }
      StoreScannerChoice(kSettingsKey, c, w.scanSupport, w.scannerName, true);
    }
    // Runs after a cancel too, so the device is released on every road.
    afterBinding(c, troubleshooting);
  } catch (...) {
  }
}

// The row is looked up again by server and identity, its printer index and status are refreshed,
// and the list is reloaded. Afterwards the device is released only if this computer owns it,
// except after troubleshooting on a WIA system.
void TMainFm::afterBinding(const DeviceData& c, bool troubleshooting) {
  DeviceData* row = rows_.FindDeviceRow(c.serverName, c.serverIp, c.identity);
  // When the row is gone, only the reload happens.
  if (!row) {
    listView_->reload();
    return;
  }
  row->printerIndex = FindAutoConnectEntry(row->serverMac, row->identity, row->printerName, true);
  SetDeviceStatusText(*row, deviceContext());
  listView_->reload();
  if (troubleshooting && wiaSystem()) return;
  if (row->owner != computerName_) return;
  const DeviceData held = *row;
  // The unlock's result is not checked; only a failed unlink is reported.
  core::UnlockDevice(held.bus, held.port, 2, 0);
  if (!core::UnlinkDevice(held.bus, held.port))
    messageBoxes().show(core::LoadMessage("SFail_Unlink"), kProductName, kMbOk);
}

}  // namespace app
