#include "app/GuardedApplication.h"

#include <cstdio>
#include <exception>

namespace app {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvex: an event handler failed: %s\n", e.what());
  } catch (...) {
    std::fputs("tarvex: an event handler failed: an unknown exception\n", stderr);
  }
  return false;
}

}  // namespace app
