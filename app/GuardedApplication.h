#pragma once
// The program's application object. An exception that leaves an event handler (a slot, a timer, a
// paint) ends at the event's delivery: the log says what it was, the event counts as not handled,
// and the program goes on. Qt's loop must never see one, or it ends the program without the
// devices released.
#include <QApplication>

namespace app {

class GuardedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace app
