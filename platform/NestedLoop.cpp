#include "platform/NestedLoop.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <exception>
#include <new>
#include <string>

#include "platform/MessageBoxes.h"
#include "platform/UiDispatcher.h"

namespace platform {
namespace {

// UI thread only, but read by the exit path too: plain atomics, never destroyed.
std::atomic<int> loops{0};
std::atomic<bool> endAsked{false};
std::atomic<bool> noWindows{false};

// A window closed after a failed handler carries this mark: a second failure on the way out only
// hides it.
constexpr char kClosingAfterFailure[] = "tarvexClosingAfterFailure";
constexpr int kCloseRetryMs = 200;  // a window that refuses to close yet (it waits for a thread)

void closeAfterFailure(const QPointer<QWidget>& window) {
  if (!window || !window->isVisible()) return;
  auto* dialog = qobject_cast<QDialog*>(window.data());
  if (!dialog) {
    window->hide();
    return;
  }
  window->setProperty(kClosingAfterFailure, true);
  const bool closed = NestedLoop::handle(*dialog, [dialog] { dialog->done(QDialog::Rejected); });
  if (!window) return;
  window->setProperty(kClosingAfterFailure, false);
  if (!closed) window->hide();  // its own close failed too; hiding still ends its modal loop
  else if (window->isVisible())  // it waits for something (a thread) before it closes
    QTimer::singleShot(kCloseRetryMs, window.data(), [window] { closeAfterFailure(window); });
}

}  // namespace

bool NestedLoop::handle(QWidget& window, const std::function<void()>& handler) {
  const QPointer<QWidget> target(&window);
  std::string what;
  try {
    handler();
    return true;
  } catch (const std::bad_alloc&) {
    what = "not enough memory";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown error";
  }
  if (!target || target->property(kClosingAfterFailure).toBool()) return false;  // gone, or going
  try {
    messageBoxes().show("The window cannot go on and closes: " + what, target->windowTitle().toStdString(),
                        kMbOk);
  } catch (...) {
    // Nobody could be told: the window still closes.
  }
  // After this handler has returned: its window's loop ends as after a Close.
  if (target) QTimer::singleShot(0, target.data(), [target] { closeAfterFailure(target); });
  return false;
}

NestedLoop::NestedLoop() { ++loops; }
NestedLoop::~NestedLoop() { --loops; }

int NestedLoop::depth() { return loops.load(); }

bool NestedLoop::processEvents() {
  {
    const NestedLoop inside;
    if (!windowsForbidden()) QCoreApplication::processEvents();
    ui::serve();
  }
  return !ending();
}

int NestedLoop::exec(QDialog& dialog) {
  if (windowsForbidden()) return QDialog::Rejected;
  const NestedLoop inside;
  return dialog.exec();
}

int NestedLoop::exec(QEventLoop& loop) {
  if (windowsForbidden()) return -1;
  const NestedLoop inside;
  return loop.exec();
}

bool NestedLoop::ending() { return endAsked.load(); }
void NestedLoop::setEnding(bool ending) { endAsked.store(ending); }

void NestedLoop::forbidWindows() { noWindows.store(true); }
bool NestedLoop::windowsForbidden() { return noWindows.load(); }

}  // namespace platform
