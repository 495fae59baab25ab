// Ways out of the process that pass by the program's own end, each with a worker thread that uses
// a static object to its last step: the worker is stopped and waited for before that object is
// destroyed, and the process ends with the status it was given, never of a signal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <stdexcept>

#include "app/Dialogs.h"
#include "app/GuardedApplication.h"
#include "app/ProcessExit.h"
#include "platform/NestedLoop.h"
#include "platform/Thread.h"
#include "platform/UiDispatcher.h"

namespace {

// A static object as the program's services are: its end takes a while, as a database's close
// does, and a worker that uses it meanwhile says so.
struct Shared {
  std::atomic<bool> alive{true};
  ~Shared() {
    alive = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
};

Shared& shared() {
  static Shared s;
  return s;
}

class Worker : public platform::Thread {
 protected:
  void execute() override {
    while (!terminated()) {
      use();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    use();  // its last step too
  }

 private:
  static void use() {
    if (shared().alive) return;
    std::fputs("used after its end\n", stderr);
    std::_Exit(99);
  }
};

// The program up to its message loop: the statics made, a worker running, the exit path set
// (and, as after a return from main, gone again with the window when `windowGone`).
void runningProgram(const std::function<void()>& wayOut, bool windowGone) {
  platform::ui::markUiThread();
  shared();
  (new Worker)->resume();  // its owner's end never comes on these ways out
  auto path = std::make_optional<app::ExitPath>([] { std::fputs("the end ran\n", stderr); });
  if (windowGone) path.reset();
  wayOut();
}

struct Case {
  const char* name;
  bool windowGone;
  std::function<void()> wayOut;
  int status;
  const char* said;
};

TEST(ExitPathDeathTest, EveryWayOutStopsTheWorkersBeforeTheirStaticsGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<Case> cases = {
      {"a library's exit() inside a nested loop", false,
       [] {
         const platform::NestedLoop inside;
         std::exit(3);
       },
       3, "the end ran"},
      {"quick_exit()", false, [] { std::quick_exit(4); }, 4, "the end ran"},
      {"exit() after the window's own end", true, [] { std::exit(5); }, 5, "^$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(runningProgram(c.wayOut, c.windowGone), ::testing::ExitedWithCode(c.status), c.said);
  }
}

// Handlers that throw, reached the ways Qt reaches them: a timer's slot, a queued call, an event.
class Throwing : public QObject {
 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("a handler's own event");
    if (e->type() == QEvent::User + 1) throw std::runtime_error("an event the box's loop ran");
    return QObject::event(e);
  }
};

// The program's application object and a target whose handlers throw, in a death test's child.
struct FailingProgram {
  int argc = 1;
  char name[7] = "tarvex";
  char* argv[2] = {name, nullptr};
  app::GuardedApplication application{argc, argv};
  Throwing target;
};

// Says what it shows. The first box's own loop runs an event that fails as well; each box, as it
// closes, lets the next failure come.
struct LoggedBoxes : app::MessageBoxes {
  LoggedBoxes(QObject& failing, std::vector<std::function<void()>> afterwards)
      : target(failing), next(std::move(afterwards)) {}
  int show(const std::string& text, const std::string& caption, unsigned style) override {
    std::fprintf(stderr, "box [%s] 0x%X: \"%s\"\n", caption.c_str(), style, text.c_str());
    if (shown == 0) {
      QCoreApplication::postEvent(&target, new QEvent(QEvent::Type(QEvent::User + 1)));
      QCoreApplication::processEvents();
    }
    next.at(static_cast<std::size_t>(shown++))();
    return app::kIdOk;
  }
  void showModeless(const std::string&, const std::string&, unsigned) override {}
  QObject& target;
  std::vector<std::function<void()>> next;
  int shown = 0;
};

// Each failure is logged and shown in a box of its own under the product name; one that comes
// while a box is up is logged only. The program goes on.
TEST(ExitPathDeathTest, AnExceptionFromAnEventHandlerIsShownOnceAndLogged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto program = [] {
    FailingProgram failing;
    auto& application = failing.application;
    Throwing& target = failing.target;
    LoggedBoxes boxes(target, {[&] { QMetaObject::invokeMethod(&target, [] { throw 7; }, Qt::QueuedConnection); },
                               [&] { QCoreApplication::postEvent(&target, new QEvent(QEvent::User)); },
                               [&] { QTimer::singleShot(0, &application, [] { QCoreApplication::exit(); }); }});
    app::setMessageBoxes(&boxes);
    QTimer::singleShot(0, &target, [] { throw std::runtime_error("a timer's slot"); });
    application.exec();
    std::exit(boxes.shown);
  };
  EXPECT_EXIT(program(), ::testing::ExitedWithCode(3),
              "tarvex: an event handler failed: a timer's slot\n"
              "box \\[Velmora Network USB Utility\\] 0x10: \"a timer's slot\"\n"
              "tarvex: an event handler failed: an event the box's loop ran\n"
              "tarvex: an event handler failed: an unknown exception\n"
              "box \\[Velmora Network USB Utility\\] 0x10: \"\"\n"
              "tarvex: an event handler failed: a handler's own event\n"
              "box \\[Velmora Network USB Utility\\] 0x10: \"a handler's own event\"\n$");
}

// Once the end was asked for, a failing handler is logged only: a box would hold the end up.
TEST(ExitPathDeathTest, AnExceptionAfterTheEndWasAskedForIsLoggedWithoutABox) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto program = [] {
    FailingProgram failing;
    auto& application = failing.application;
    Throwing& target = failing.target;
    LoggedBoxes boxes(target, {});
    app::setMessageBoxes(&boxes);
    platform::NestedLoop::setEnding(true);
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QTimer::singleShot(0, &application, [] { QCoreApplication::exit(); });
    application.exec();
    std::exit(boxes.shown);
  };
  EXPECT_EXIT(program(), ::testing::ExitedWithCode(0),
              "tarvex: an event handler failed: a handler's own event\n$");
}

}  // namespace
