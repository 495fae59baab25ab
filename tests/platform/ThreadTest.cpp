/*
 * Exercises the worker-thread base class, the UI hand-over dispatcher and the manual clock. A
 * worker's synchronize or runOnUi call waits until the thread marked by markUiThread serves it. So
 * each test that hands over marks its own thread first, then serves through waitFor, serveUntil or
 * serve until the worker is done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Thread.h"
#include "platform/UiDispatcher.h"

namespace {

// Runs three passes, each handing the UI thread a closure that records which thread ran it, then
// returns from execute by itself without waiting for terminate.
class CountingThread : public platform::Thread {
 public:
  std::atomic<int> passes{0};
  std::vector<std::thread::id> handOverThreads;

 protected:
  void execute() override {
    while (!terminated()) {
      synchronize([this] { handOverThreads.push_back(std::this_thread::get_id()); });
      ++passes;
      // passes goes 1, 2, 3 and the check at 3 returns, so exactly three hand-overs are recorded.
      if (passes >= 3) return;
    }
  }
};

TEST(ThreadTest, StartsOnlyWhenResumedAndRunsHandOversOnTheUiThread) {
  platform::ui::markUiThread();
  CountingThread t;
  t.setPriority(platform::ThreadPriority::Lower);
  EXPECT_FALSE(t.started());
  EXPECT_EQ(t.passes.load(), 0);
  t.resume();
  t.waitFor();  // serves the three hand-overs meanwhile
  EXPECT_TRUE(t.finished());
  ASSERT_EQ(t.handOverThreads.size(), 3u);
  for (auto id : t.handOverThreads) EXPECT_EQ(id, std::this_thread::get_id());
}

class WaitingThread : public platform::Thread {
 protected:
  void execute() override {
    while (!terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST(ThreadTest, TerminateEndsTheLoopAndWaitReturns) {
  WaitingThread t;
  t.resume();
  // terminate may come before the loop has checked terminated() even once, and waitFor must still
  // return with the thread counted as finished.
  t.terminate();
  t.waitFor();
  EXPECT_TRUE(t.finished());
}

TEST(ThreadTest, WaitForAThreadNeverResumedReturnsAtOnce) {
  WaitingThread t;
  t.waitFor();
  EXPECT_FALSE(t.finished());
}

TEST(UiDispatcherTest, AnExceptionInAHandOverDoesNotStrandTheWorker) {
  platform::ui::markUiThread();
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    // throw 1 is not a std::exception; runOnUi must still return to the worker, so returned
    // becomes true and serveUntil stops.
    platform::ui::runOnUi([] { throw 1; });
    returned = true;
  });
  platform::ui::serveUntil([&] { return returned.load(); });
  worker.join();
  EXPECT_TRUE(returned);
}

// The worker goes on, but the failure is not silent: the log says what the hand-over met.
TEST(UiDispatcherTest, AnExceptionInAHandOverIsLogged) {
  platform::ui::markUiThread();
  const struct {
    std::function<void()> fn;
    const char* logged;
  } cases[] = {
      {[] { throw std::runtime_error("the lists changed"); }, "the lists changed"},
      {[] { throw std::bad_alloc(); }, "bad_alloc"},
      {[] { throw 1; }, "an unknown exception"},
  };
  for (const auto& c : cases) {
    std::atomic<bool> returned{false};
    ::testing::internal::CaptureStderr();
    std::thread worker([&] {
      platform::ui::runOnUi(c.fn);
      returned = true;
    });
    platform::ui::serveUntil([&] { return returned.load(); });
    worker.join();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("a hand-over to the window failed"), std::string::npos) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

TEST(UiDispatcherTest, AWakeServesEveryHandOverQueuedBeforeItRuns) {
  // A loop that serves only when woken, as the program's event loop does: a hand-over queued
  // behind others gets no wake of its own and must still run.
  platform::ui::markUiThread();
  std::atomic<int> wakes{0};
  platform::ui::setWakeHook([&] { ++wakes; });
  constexpr int kWorkers = 4, kEach = 50;
  std::atomic<int> ran{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i)
    workers.emplace_back([&] {
      for (int n = 0; n < kEach; ++n) platform::ui::runOnUi([&] { ++ran; });
    });
  int served = 0;
  // Ten seconds of real time bound the loop, so a missed wake fails the test instead of spinning
  // forever.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ran < kWorkers * kEach && std::chrono::steady_clock::now() < end) {
    // served counts wakes already answered, so serve runs at most once per wake, and the loop ends
    // only once every hand-over has run.
    if (served < wakes) {
      ++served;
      platform::ui::serve();
    }
  }
  const bool allRan = ran == kWorkers * kEach;
  if (!allRan) platform::ui::serveUntil([&] { return ran == kWorkers * kEach; });  // free the workers
  for (std::thread& w : workers) w.join();
  // The hook captures wakes by reference; clearing it keeps later hand-overs from touching this
  // finished test's local.
  platform::ui::setWakeHook(nullptr);
  EXPECT_TRUE(allRan) << "a hand-over waited for a wake that never came";
  // Fewer wakes than hand-overs are allowed, as one wake may cover several queued ones.
  EXPECT_LE(wakes, kWorkers * kEach);
}

TEST(ManualClockTest, SleepsAdvanceTimeAndAreCounted) {
  platform::ManualClock c(1000, 50);
  c.sleepMs(1000);
  c.sleepMs(200);
  c.advanceMs(800);
  // Starting at 1000, sleeps of 1000 and 200 and an advance of 800 give 3000. sleptMs counts only
  // the two sleeps, 1200, and wallTime, begun at 50, ends at 52.
  EXPECT_EQ(c.nowMs(), 3000);
  EXPECT_EQ(c.sleptMs(), 1200);
  EXPECT_EQ(c.sleepCount(), 2);
  EXPECT_EQ(c.wallTime(), 52);
}

}  // namespace
