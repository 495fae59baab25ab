#pragma once
// The program's application object. An exception that leaves an event handler (a slot, a timer, a
// paint) ends at the event's delivery: the log says what it was, the user is shown it, the event
// counts as not handled, and the program goes on. Qt's loop must never see one, or it ends the
// program without the devices released.
#include <QApplication>
#include <string>

#include "app/Dialogs.h"

namespace app {

// The box an escaped error is shown in: its text (none when it had none), under the product name.
inline constexpr unsigned kEscapedErrorStyle = kMbOk | kMbIconError;

class GuardedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  void report(const std::string& what);

  bool showingError_ = false;  // its box is up: the events its loop runs fail into the log only
};

}  // namespace app
