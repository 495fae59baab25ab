// A print watcher against the simulated office: its spooler, its driver and a main window played
// over that driver. The watcher runs only while the test lets simulated time pass.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "PrintingWorld.h"
#include "support/ForwardingSpooler.h"

namespace {

using namespace printtest;
using Bytes = std::vector<std::uint8_t>;
using Results = std::vector<std::string>;

// The three device-control codes whose logged requests the tests look up through requests().
constexpr std::uint32_t kLink = core::IOCTL_TCPBUS_LINK_DEVICE;
constexpr std::uint32_t kLock = core::IOCTL_TCPBUS_LOCK_DEVICE;
constexpr std::uint32_t kUnlock = core::IOCTL_TCPBUS_UNLOCK_DEVICE;

// Counts the log entries answered "ok"; refused or failed ones count nothing, so three links
// answered refused, refused, then ok give 1.
std::size_t succeeded(const std::vector<sim::LogEntry>& entries) {
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                [](const sim::LogEntry& e) { return e.result == "ok"; }));
}

// Inherits PrintingWorld's constructors so a derived fixture such as SlowPrinter can pass its own
// value to the world.
class PrintWatcher : public PrintingWorld {
 protected:
  using PrintingWorld::PrintingWorld;

  void print(const char* queueName, const char* document = "report.pdf") {
    ASSERT_EQ(world.printJob("OFFICE", queueName, document), "");
  }

  // Opens the gate and waits for the watcher of the first entry to end by itself.
  bool endsByItself(printing::WatchKind kind = printing::WatchKind::Printer) {
    clock.open();
    // Polls finished() every millisecond for at most 5000 tries, about five seconds of real time,
    // before giving up with false.
    for (int i = 0; i < 5000; ++i) {
      if (watchers->watcher(kind, 0)->finished()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

TEST_F(PrintWatcher, HoldsTheQueueThenLinksLocksPrintsAndUnlocksForAJob) {
  start(printerEntry());
  run(10'000);
  // With no job yet, the idle queue is held offline and paused, and no link has been asked for.
  EXPECT_TRUE(offline(kPrinterQueue));
  EXPECT_TRUE(paused(kPrinterQueue));
  EXPECT_TRUE(requests(kLink).empty());

  print(kPrinterQueue);
  run(30'000);
  const auto links = requests(kLink);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].request, Bytes{1});
  const auto locks = requests(kLock);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].request, (Bytes{0x01, 0xB0, 0x04, 0x00, 0x00, 0x01})) << "type 1 for 1200 s";
  const auto unlocks = requests(kUnlock);
  ASSERT_EQ(unlocks.size(), 1u);
  EXPECT_EQ(unlocks[0].request, (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x01})) << "type 1, 0 s";
  EXPECT_EQ(jobHistory(), (Results{"queued", "printing", "printed"}));
  // Sequence numbers fix the order: link, then lock, then the job printed, then unlock.
  EXPECT_LT(seqOfRequest(kLink), seqOfRequest(kLock));
  EXPECT_LT(seqOfRequest(kLock), seqOfJob("printed"));
  EXPECT_LT(seqOfJob("printed"), seqOfRequest(kUnlock));
  EXPECT_EQ(device(1).holder, "");
  EXPECT_TRUE(offline(kPrinterQueue)) << "held again once the device is free";
  EXPECT_TRUE(paused(kPrinterQueue));
}

TEST_F(PrintWatcher, AFaxQueueUnlocksWith180SecondsAndIsHeldOnceTheyAreOver) {
  makeHost(false);
  start(faxEntry());
  run(10'000);
  print(kFaxQueue, "fax.tif");
  run(30'000);
  EXPECT_EQ(host->attaches, 1);
  EXPECT_TRUE(traced("rebuild tcp bus : 10.0.0.20"));
  ASSERT_EQ(requests(kLock).size(), 1u);
  EXPECT_EQ(requests(kLock)[0].request, (Bytes{0x02, 0xB0, 0x04, 0x00, 0x00, 0x01}));
  ASSERT_EQ(requests(kUnlock).size(), 1u);
  EXPECT_EQ(requests(kUnlock)[0].request, (Bytes{0x02, 0xB4, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(device(2).holder, "OFFICE") << "still held for the 180 s";
  EXPECT_FALSE(offline(kFaxQueue)) << "online while this host holds the device";

  // 200 s of simulated time outlasts the 180 s hold, after which the device is free and the fax
  // queue is held again.
  run(200'000);
  EXPECT_EQ(device(2).holder, "");
  EXPECT_TRUE(offline(kFaxQueue));
  EXPECT_TRUE(paused(kFaxQueue));
}

TEST_F(PrintWatcher, TheLookUpTracesItsAttachAndItsFailureWithTheirLineEnds) {
  makeHost(false);
  start(printerEntry());
  run(10'000);
  print(kPrinterQueue);
  run(10'000);
  EXPECT_TRUE(tracedLine("rebuild tcp bus : 10.0.0.20\n"));

  // The bus handle is read from the host's server record so the expected warning can carry it as
  // eight hex digits; a handle of 0x1A would print as 0000001A.
  const platform::Handle bus = host->findServer(kMac)->bus;
  // From here the host's row look-ups fail, which the following polls trace as a warning.
  host->failRowLookUps = true;
  run(4'000);
  char expected[128];
  std::snprintf(expected, sizeof expected,
                "[Warning] CheckAndGetTCPBus() : Office Printer : SData : %08X DData : 00000000\n",
                static_cast<unsigned>(bus));
  EXPECT_TRUE(tracedLine(expected));
  host->failRowLookUps = false;
}

TEST_F(PrintWatcher, ADeviceTheUserHoldsIsLockedWithoutANewLink) {
  ASSERT_EQ(world.take("OFFICE", kServer, 1, 2, 3600), "");
  start(printerEntry());
  run(10'000);
  EXPECT_FALSE(offline(kPrinterQueue)) << "idle and held here: online and resumed";
  EXPECT_FALSE(paused(kPrinterQueue));

  print(kPrinterQueue);
  run(30'000);
  // Already holding the device, the watcher goes straight to the lock without a link.
  EXPECT_TRUE(requests(kLink).empty());
  ASSERT_EQ(requests(kLock).size(), 1u);
  EXPECT_EQ(requests(kLock)[0].request, lockBytes(1, 1200));
  EXPECT_EQ(jobHistory(), (Results{"queued", "printing", "printed"}));
  ASSERT_EQ(requests(kUnlock).size(), 1u);
  EXPECT_EQ(requests(kUnlock)[0].request, lockBytes(1, 0));
}

TEST_F(PrintWatcher, ADeviceAnotherHostHoldsIsLinkedAgainAtEveryPollUntilItIsFree) {
  // Another host, LAB, holds device 1, so every link this host asks for is refused.
  ASSERT_EQ(world.take("LAB", kServer, 1, 2, 3600), "");
  start(printerEntry());
  run(10'000);
  EXPECT_TRUE(offline(kPrinterQueue)) << "idle and held elsewhere: offline and paused";
  EXPECT_TRUE(paused(kPrinterQueue));

  print(kPrinterQueue);
  run(20'000);
  const auto refused = requests(kLink);
  // At least two refused links in 20 s show the link is retried at later polls; with no link there
  // is no lock, and the job stays queued.
  EXPECT_GE(refused.size(), 2u);
  EXPECT_EQ(succeeded(refused), 0u);
  EXPECT_TRUE(requests(kLock).empty());
  EXPECT_EQ(jobHistory(), (Results{"queued"}));

  // Once LAB releases the device, the next link succeeds and the job goes on to print.
  ASSERT_EQ(world.release(kServer, 1), "");
  run(30'000);
  EXPECT_EQ(succeeded(requests(kLink)), 1u);
  EXPECT_EQ(succeeded(requests(kLock)), 1u);
  EXPECT_EQ(jobHistory(), (Results{"queued", "printing", "printed"}));
  EXPECT_EQ(succeeded(requests(kUnlock)), 1u);
}

class SlowPrinter : public PrintWatcher {
 protected:
  // Passes 3'600'000 to the world in place of the default; the tests below rely on a job still
  // being in progress while they act on its device.
  SlowPrinter() : PrintWatcher(3'600'000) {}
};

TEST_F(SlowPrinter, ADroppedDeviceIsConnectedAgainWhileJobsRemain) {
  start(printerEntry());
  run(10'000);
  print(kPrinterQueue);
  run(20'000);
  ASSERT_EQ(succeeded(requests(kLock)), 1u);

  // The device is released from under the job in progress. The watcher finds it connected with no
  // owner and links and locks it again, and the history shows the job interrupted and then
  // printing again.
  ASSERT_EQ(world.release(kServer, 1), "");
  run(20'000);
  EXPECT_TRUE(traced("Already Connected but no Owner !"));
  EXPECT_EQ(succeeded(requests(kLink)), 2u);
  EXPECT_EQ(succeeded(requests(kLock)), 2u);
  EXPECT_EQ(device(1).holder, "OFFICE");
  EXPECT_FALSE(offline(kPrinterQueue));
  EXPECT_EQ(jobHistory(), (Results{"queued", "printing", "interrupted", "printing"}));
}

// Deletes the queue's first job just before the watcher resets a notification whose wait timed
// out, so that the reset swallows the job's removal.
class SwallowingSpooler final : public test::ForwardingSpooler {
 public:
  explicit SwallowingSpooler(platform::PrintSpooler& inner) : ForwardingSpooler(inner), inner_(inner) {}
  std::atomic<bool> armed{false};

  // Keeps the handle of the last printer opened, so the deletion below targets the queue the
  // watcher opened.
  platform::OpenPrinterResult OpenPrinter(std::string_view name, std::uint32_t access) override {
    const auto r = inner_.OpenPrinter(name, access);
    printer_ = r.handle;
    return r;
  }
  // Records each wait's outcome so the following reset knows whether it comes after a timeout.
  platform::ChangeWait WaitForPrinterChange(platform::Handle c, std::uint32_t ms,
                                            const platform::Event* stop) override {
    lastWait_ = inner_.WaitForPrinterChange(c, ms, stop);
    return lastWait_;
  }
  bool FindNextPrinterChangeNotification(platform::Handle c) override {
    // Deletes only when armed and right after a timed-out wait, before the reset is forwarded.
    // armed is cleared only once a delete succeeds, so a failed try is repeated at the next
    // timed-out reset.
    if (armed && lastWait_ == platform::ChangeWait::TimedOut) {
      std::vector<platform::JobInfo> jobs;
      inner_.EnumJobs(printer_, 0, 1, 4096, jobs);
      if (!jobs.empty() && inner_.SetJob(printer_, jobs[0].id, platform::kJobControlDelete).ok)
        armed = false;
    }
    return inner_.FindNextPrinterChangeNotification(c);
  }

 private:
  platform::PrintSpooler& inner_;
  platform::Handle printer_ = platform::kInvalidHandle;
  // Starts as Fired so no deletion can happen before a wait has timed out.
  platform::ChangeWait lastWait_ = platform::ChangeWait::Fired;
};

TEST_F(SlowPrinter, AJobGoneUnnoticedByANotificationStillUnlocksTheDevice) {
  SwallowingSpooler swallowing(*spooler);
  // From here the watchers talk to the wrapper, which forwards every call to the real spooler.
  platform::setPrintSpooler(&swallowing);
  start(printerEntry());
  run(10'000);
  print(kPrinterQueue);
  run(20'000);
  ASSERT_EQ(succeeded(requests(kLock)), 1u);

  swallowing.armed = true;
  run(10'000);
  EXPECT_FALSE(swallowing.armed) << "the job was removed under a timed-out wait";
  ASSERT_EQ(succeeded(requests(kUnlock)), 1u);
  EXPECT_EQ(device(1).holder, "");
  // The gate is opened and the watchers destroyed before the real spooler is restored. swallowing
  // is a local of this test, and the watchers would otherwise still call it after it is gone.
  clock.open();
  watchers.reset();
  platform::setPrintSpooler(spooler.get());
}

// versionFlags is fed to useVersionFlags; removal is the history entry expected for each refused
// job.
struct RefusalCase {
  std::uint32_t versionFlags;
  const char* removal;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << "flags " << c.versionFlags << ": " << c.removal;
  }
};

class RefusedPort : public PrintWatcher, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedPort, EachJobBringsOneMessageAndIsRemoved) {
  useVersionFlags(GetParam().versionFlags);
  start(printerEntry(kNetworkQueue));
  run(10'000);
  print(kNetworkQueue, "first.pdf");
  run(10'000);
  EXPECT_EQ(host->messages, 1);
  EXPECT_EQ(jobHistory(), (Results{"queued", GetParam().removal}));

  print(kNetworkQueue, "second.pdf");
  run(10'000);
  EXPECT_EQ(host->messages, 2);
  EXPECT_EQ(jobHistory(), (Results{"queued", GetParam().removal, "queued", GetParam().removal}));
  EXPECT_TRUE(requests(kLink).empty());
}

// Three flag sets expect the refused job deleted; flags 0 expect it cancelled instead.
INSTANTIATE_TEST_SUITE_P(Versions, RefusedPort,
                         ::testing::Values(RefusalCase{1 | 2, "deleted"},  // 6.x
                                           RefusalCase{2 | 8, "deleted"},  // 5.0
                                           RefusalCase{4, "deleted"},      // 4.0
                                           RefusalCase{0, "cancelled"}));  // any other

TEST_F(PrintWatcher, AfterAFailedRemovalNoMessageComesAndNoJobIsConnected) {
  // With use rights only, the watcher can see the job but not remove it.
  ASSERT_EQ(world.setQueueAccess("OFFICE", kNetworkQueue, sim::kGrantUse), "");
  start(printerEntry(kNetworkQueue));
  run(10'000);
  print(kNetworkQueue, "first.pdf");
  run(10'000);
  EXPECT_EQ(host->messages, 1);
  EXPECT_EQ(queue(kNetworkQueue).jobs.size(), 1u) << "use rights cannot remove it";

  print(kNetworkQueue, "second.pdf");
  run(30'000);
  // The message count stays at 1 for the second job, and the two jobs stay queued without any
  // link.
  EXPECT_EQ(host->messages, 1);
  EXPECT_TRUE(requests(kLink).empty());
  EXPECT_EQ(queue(kNetworkQueue).jobs.size(), 2u);
}

class PortPool : public PrintWatcher, public ::testing::WithParamInterface<const char*> {};

// A pool's text names no port, so a pool prints whatever its members are: a network member brings
// no message and the job is not deleted.
TEST_P(PortPool, PrintsWhateverItsMembers) {
  start(printerEntry(GetParam()));
  run(10'000);
  print(GetParam());
  run(30'000);
  EXPECT_EQ(host->messages, 0);
  EXPECT_EQ(jobHistory(), (Results{"queued", "printing", "printed"}));
  EXPECT_EQ(requests(kLink).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Pools, PortPool, ::testing::Values(kPoolQueue, kMixedPoolQueue));

// The simulated host killed and started again, as the program's spooler client sees it: while it
// is down every call fails as an unreachable spooler's does, and once it is back the handles of
// before name nothing.
class KillableSpooler final : public test::ForwardingSpooler {
 public:
  using ForwardingSpooler::ForwardingSpooler;

  // Down after `calls` more calls (each call counts, the failed ones too).
  void killAfter(int calls) {
    std::lock_guard lock(mutex_);
    // Trace: killAfter(2) lets two calls through as left_ goes 2, 1, 0. The third finds 0, marks
    // the host down and killed, and empties live_. killAfter(0) fails the very next call.
    left_ = calls;
  }
  void restart() {
    std::lock_guard lock(mutex_);
    // Back up with no kill pending. live_ stays empty, so handles from before the kill now fail as
    // invalid rather than as no spooler.
    left_ = -1;
    down_ = false;
  }
  bool wasKilled() {
    std::lock_guard lock(mutex_);
    return killed_;
  }

  platform::OpenPrinterResult OpenPrinter(std::string_view n, std::uint32_t a) override {
    // While down, opening fails as it would against an unreachable spooler.
    if (!up()) return {platform::kInvalidHandle, platform::kErrorNoSpooler};
    const auto opened = ForwardingSpooler::OpenPrinter(n, a);
    remember(opened.handle);
    return opened;
  }
  void ClosePrinter(platform::Handle h) override {
    // Closing a handle from before a kill, or while down, is dropped instead of forwarded.
    if (up() && live(h)) ForwardingSpooler::ClosePrinter(h);
  }
  platform::SpoolerAnswer GetPrinter(platform::Handle h, std::uint32_t n, platform::PrinterInfo& i) override {
    return reachable(h) ? ForwardingSpooler::GetPrinter(h, n, i) : failure(h);
  }
  platform::SpoolerAnswer SetPrinter(platform::Handle h, const platform::PrinterInfo& i) override {
    return reachable(h) ? ForwardingSpooler::SetPrinter(h, i) : failure(h);
  }
  platform::SpoolerAnswer ControlPrinter(platform::Handle h, std::uint32_t c) override {
    return reachable(h) ? ForwardingSpooler::ControlPrinter(h, c) : failure(h);
  }
  platform::SpoolerAnswer EnumJobs(platform::Handle h, std::uint32_t f, std::uint32_t c, std::uint32_t n,
                                   std::vector<platform::JobInfo>& j) override {
    // Cleared first so a failed call leaves no entries from an earlier call in the caller's
    // vector.
    j.clear();
    return reachable(h) ? ForwardingSpooler::EnumJobs(h, f, c, n, j) : failure(h);
  }
  platform::SpoolerAnswer SetJob(platform::Handle h, std::uint32_t id, std::uint32_t c) override {
    return reachable(h) ? ForwardingSpooler::SetJob(h, id, c) : failure(h);
  }
  platform::SpoolerAnswer EnumPorts(std::uint32_t n, std::vector<platform::PortInfo>& p) override {
    p.clear();
    return up() ? ForwardingSpooler::EnumPorts(n, p) : platform::SpoolerAnswer{false, platform::kErrorNoSpooler, 0};
  }
  platform::Handle FindFirstPrinterChangeNotification(platform::Handle h, std::uint32_t f) override {
    if (!reachable(h)) return platform::kInvalidHandle;
    const platform::Handle change = ForwardingSpooler::FindFirstPrinterChangeNotification(h, f);
    // Notification handles are tracked too, so they go stale at a kill like printer handles.
    remember(change);
    return change;
  }
  platform::ChangeWait WaitForPrinterChange(platform::Handle c, std::uint32_t ms,
                                            const platform::Event* stop) override {
    return reachable(c) ? ForwardingSpooler::WaitForPrinterChange(c, ms, stop) : platform::ChangeWait::Failed;
  }
  bool FindNextPrinterChangeNotification(platform::Handle c) override {
    return reachable(c) && ForwardingSpooler::FindNextPrinterChangeNotification(c);
  }
  void FindClosePrinterChangeNotification(platform::Handle c) override {
    if (up() && live(c)) ForwardingSpooler::FindClosePrinterChangeNotification(c);
  }

 private:
  // Called once per spooler call, failed ones included, so this is where calls are counted. A
  // left_ of -1 means no kill is pending, and it is never decremented.
  bool up() {
    std::lock_guard lock(mutex_);
    if (left_ == 0) {
      down_ = killed_ = true;
      live_.clear();  // what the killed host handed out is gone with it
    }
    if (left_ >= 0) --left_;
    return !down_;
  }
  bool live(platform::Handle h) {
    std::lock_guard lock(mutex_);
    return live_.count(h) != 0;
  }
  // up() runs first, so the call is counted even when the handle is stale.
  bool reachable(platform::Handle h) { return up() && live(h); }
  platform::SpoolerAnswer failure(platform::Handle) {
    std::lock_guard lock(mutex_);
    // A down host answers no spooler; an up host asked about a handle from before the kill answers
    // invalid handle.
    return {false, down_ ? platform::kErrorNoSpooler : platform::kErrorInvalidHandle, 0};
  }
  void remember(platform::Handle h) {
    std::lock_guard lock(mutex_);
    if (h != platform::kInvalidHandle) live_.insert(h);
  }

  // Guards the counters and live_, which the watcher threads and the test thread touch
  // concurrently.
  std::mutex mutex_;
  int left_ = -1;
  bool down_ = false;
  bool killed_ = false;
  std::set<platform::Handle> live_;
};

class HostKilledDuringAJob : public PrintWatcher, public ::testing::WithParamInterface<int> {
 protected:
  // Installed from construction, so every spooler call the watchers make goes through the kill
  // switch.
  HostKilledDuringAJob() : killable(*spooler) { platform::setPrintSpooler(&killable); }
  ~HostKilledDuringAJob() override {
    clock.open();
    watchers.reset();  // they call the spooler until they have ended
    // The real spooler is put back only after the watchers are gone; killable, a member, is
    // destroyed after this body.
    platform::setPrintSpooler(spooler.get());
  }
  KillableSpooler killable;
};

// Wherever the host goes down in a job's road (its Nth spooler call after the job came), no job
// is refused and, once it is back, the job and the next one print and the device is given back.
TEST_P(HostKilledDuringAJob, NoJobIsRefusedAndLaterJobsPrint) {
  start(printerEntry());
  run(10'000);
  // killAfter(k) lets k more calls through and call k+1 finds the host down, for each k from 0 to
  // 39.
  killable.killAfter(GetParam());
  print(kPrinterQueue, "first.pdf");
  run(20'000);
  // Without a kill within the 20 s, the rest would not test a restart.
  ASSERT_TRUE(killable.wasKilled());
  killable.restart();
  // Gives the watcher 40 s against the restarted host before the second job comes.
  run(40'000);
  print(kPrinterQueue, "second.pdf");
  run(40'000);
  EXPECT_EQ(host->messages, 0);
  const Results history = jobHistory();
  EXPECT_EQ(std::count(history.begin(), history.end(), "printed"), 2) << ::testing::PrintToString(history);
  EXPECT_EQ(std::count(history.begin(), history.end(), "deleted"), 0);
  EXPECT_EQ(device(1).holder, "");
}

INSTANTIATE_TEST_SUITE_P(EveryMoment, HostKilledDuringAJob, ::testing::Range(0, 40));

TEST_F(SlowPrinter, AWatcherWhoseQueueIsDeletedGivesBackTheDeviceItHolds) {
  start(printerEntry());
  run(10'000);
  print(kPrinterQueue);
  run(3'000);
  ASSERT_EQ(device(1).holder, "OFFICE") << "the job holds the device";
  // The queue vanishes while the watcher holds the device; the watcher must end by itself and
  // unlock exactly once.
  ASSERT_EQ(world.removeQueue("OFFICE", kPrinterQueue), "");
  ASSERT_TRUE(endsByItself());
  EXPECT_EQ(device(1).holder, "") << "not locked for 20 minutes";
  EXPECT_EQ(requests(kUnlock).size(), 1u);
}

TEST_F(SlowPrinter, ARestartedWatcherKeepsTheDeviceOfAJobInProgress) {
  start(printerEntry());
  run(10'000);
  print(kPrinterQueue);
  run(3'000);
  ASSERT_EQ(device(1).holder, "OFFICE");
  clock.open();
  // Starting the same entry again must not give back the device the running job holds.
  watchers->StartAll(printing::WatchKind::Printer, std::vector{printerEntry()});
  EXPECT_EQ(device(1).holder, "OFFICE");
  EXPECT_TRUE(requests(kUnlock).empty());
}

TEST_F(PrintWatcher, AQueueThatDoesNotExistEndsTheWatcherAndChangesNothing) {
  start(printerEntry("No Such Queue"));
  ASSERT_TRUE(endsByItself());
  EXPECT_TRUE(traced("OpenPrinter Error ! 1801 : there is no printer installed."));
  // No device request of any kind, and no change to the state of any of the three queues.
  for (std::uint32_t code : {kLink, kLock, kUnlock}) EXPECT_TRUE(requests(code).empty());
  for (const char* name : {kPrinterQueue, kFaxQueue, kNetworkQueue}) {
    EXPECT_FALSE(offline(name));
    EXPECT_FALSE(paused(name));
  }
}

struct AccessCase {
  const char* grant;
  std::uint32_t grants;
  int denials;     // before an open succeeds
  bool holdsQueue;  // the watcher may set the queue's state
  friend void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.grant; }
};

class AccessFallback : public PrintWatcher, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessFallback, LowersTheRightsAskedStepByStep) {
  const AccessCase& c = GetParam();
  ASSERT_EQ(world.setQueueAccess("OFFICE", kPrinterQueue, c.grants), "");
  start(printerEntry());
  run(10'000);
  // Held to the end of the test, because watcher threads append to traceLines concurrently.
  std::lock_guard lock(traceMutex);
  const auto denied = std::count_if(traceLines.begin(), traceLines.end(), [](const std::string& l) {
    return l.find("no access rights for a printer.") != std::string::npos;
  });
  const bool opened = std::find(traceLines.begin(), traceLines.end(),
                                "[Office Printer] OpenPrinter OK !") != traceLines.end();
  // A negative denials marks a grant at which no open succeeds. The others step down one level per
  // denial: full needs none, administer one, use two.
  if (c.denials >= 0) {
    EXPECT_EQ(denied, c.denials);
    EXPECT_TRUE(opened);
  } else {
    EXPECT_GE(denied, 3) << "denied at every level, it keeps trying";
    EXPECT_FALSE(opened);
  }
  EXPECT_EQ((queue(kPrinterQueue).attributes & 0x400) != 0, c.holdsQueue);
  EXPECT_EQ((queue(kPrinterQueue).status & 1) != 0, c.holdsQueue);
}

INSTANTIATE_TEST_SUITE_P(Grants, AccessFallback,
                         ::testing::Values(AccessCase{"full", sim::kGrantFull, 0, true},
                                           AccessCase{"administer", sim::kGrantAdminister, 1, true},
                                           AccessCase{"use", sim::kGrantUse, 2, false},
                                           AccessCase{"none", sim::kGrantNone, -1, false}),
                         [](const auto& p) { return std::string(p.param.grant); });

TEST_F(PrintWatcher, StoppingLeavesTheQueueOfflineButNotPaused) {
  start(printerEntry());
  run(10'000);
  clock.open();
  // With the gate open, the stop can wait for the watcher to end; the queue is left offline but
  // resumed.
  watchers->StopAll(printing::WatchKind::Printer);
  EXPECT_EQ(watchers->running(printing::WatchKind::Printer), 0u);
  EXPECT_TRUE(offline(kPrinterQueue));
  EXPECT_FALSE(paused(kPrinterQueue));
}

TEST_F(PrintWatcher, AtTheEndOfASessionStoppingDoesNotWaitAndLeavesTheQueueAlone) {
  start(printerEntry());
  run(10'000);
  host->ending = true;
  // The watcher is parked on the gated clock: only a stop that does not wait returns here.
  watchers->StopAll(printing::WatchKind::Printer);
  // The stopped watcher is no longer listed, although it is still parked and has not ended.
  EXPECT_EQ(watchers->watcher(printing::WatchKind::Printer, 0), nullptr);
  // The gate is opened and the watchers destroyed so the parked watcher can end before the fixture
  // is torn down; the queue keeps the offline and paused state it had.
  clock.open();
  watchers.reset();
  EXPECT_TRUE(offline(kPrinterQueue));
  EXPECT_TRUE(paused(kPrinterQueue));
}

}  // namespace
