#include "app/GuardedApplication.h"

#include <QThread>
#include <cstdio>
#include <exception>
#include <optional>

#include "platform/NestedLoop.h"

namespace app {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  std::optional<std::string> failure;
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = std::string();
  }
  // Out of the handler first: the box runs a loop of its own.
  report(*failure);
  return false;
}

void GuardedApplication::report(const std::string& what) {
  std::fprintf(stderr, "tarvex: an event handler failed: %s\n",
               what.empty() ? "an unknown exception" : what.c_str());
  // Boxes live on the user-interface thread, and one is enough: a handler that fails again on
  // every event its loop runs would stack them up. Once the end was asked for, a box would only
  // hold it up.
  if (showingError_ || QThread::currentThread() != thread() || platform::NestedLoop::ending())
    return;
  showingError_ = true;
  try {
    messageBoxes().show(what, kProductName, kEscapedErrorStyle);
  } catch (...) {
    std::fputs("tarvex: the failure could not be shown\n", stderr);
  }
  showingError_ = false;
}

}  // namespace app
