/*
 * Keeps one watcher thread per bound printer entry and per fax entry, in lists indexed like the
 * entries, where a null slot leaves that entry unwatched. Starting replaces the old watchers. Each
 * old watcher whose device reappears among the new entries is first told to hand it over, then the
 * old ones are stopped and new ones created and resumed at lower priority. Stopping terminates
 * every watcher before waiting on any. While the session is ending, stopped watchers are parked in
 * retired_ instead of waited for, and later stops free those that have finished.
 */
#include "printing/PrintWatchers.h"

#include <algorithm>

#include "core/DriverInterface.h"
#include "platform/UiDispatcher.h"

namespace printing {
namespace {

constexpr std::uint32_t kStopPollMs = 200;

}  // namespace

// Waits for a watcher that may itself be waiting for this thread: the window's pending messages
// and the hand-overs run between looks, and each look waits at most 200 ms (less when the
// watcher ends or hands something over).
void PrintWatchers::awaitEnd(TPrintThread& watcher) {
  while (!watcher.finished()) {
    host_.pumpMessages();
    platform::ui::serveFor(kStopPollMs, [&] { return watcher.finished(); });
  }
  watcher.waitFor();
}

PrintWatchers::PrintWatchers(PrintWatcherHost& host, std::uint32_t windowsVersionFlags,
                             TPrintThread::TraceSink sink)
    : host_(host), versionFlags_(windowsVersionFlags), sink_(std::move(sink)) {}

PrintWatchers::~PrintWatchers() {
  std::vector<Watcher> all;
  for (std::vector<Watcher>* list : {&printers_, &faxes_, &retired_})
    for (Watcher& w : *list)
      if (w) all.push_back(std::move(w));
  // All are asked to end before any is waited for, so they wind down together rather than one
  // after another.
  for (Watcher& w : all) w->terminate();
  for (Watcher& w : all) awaitEnd(*w);
}

std::vector<PrintWatchers::Watcher>& PrintWatchers::listOf(WatchKind list) {
  return list == WatchKind::Fax ? faxes_ : printers_;
}

const std::vector<PrintWatchers::Watcher>& PrintWatchers::listOf(WatchKind list) const {
  return list == WatchKind::Fax ? faxes_ : printers_;
}

PrintWatchers::Watcher PrintWatchers::create(WatchKind list, const PrintWatchEntry& entry) {
  try {
    auto w = std::make_unique<TPrintThread>(host_, entry, versionFlags_, sink_);
    // Both second counts are set before resume(), so the thread never runs with the constructor's
    // zeros.
    const std::uint32_t unlock = list == WatchKind::Fax ? core::kUnlockSecondsFax : 0;
    w->setSeconds(static_cast<std::int32_t>(core::kLockSecondsAuto), static_cast<std::int32_t>(unlock));
    w->setPriority(platform::ThreadPriority::Lower);
    w->resume();
    return w;
  } catch (...) {
    return nullptr;  // this entry goes unwatched; the others still start
  }
}

namespace {

bool sameDevice(const PrintWatchEntry& a, const PrintWatchEntry& b) {
  return a.serverMac == b.serverMac && a.vid == b.vid && a.pid == b.pid && a.serial == b.serial;
}

// Old watchers whose device a new one serves leave it held for that one.
void handOver(std::span<std::unique_ptr<TPrintThread>> old, std::span<const PrintWatchEntry> entries) {
  for (auto& w : old)
    if (w && std::any_of(entries.begin(), entries.end(),
                         [&](const PrintWatchEntry& e) { return sameDevice(w->entry(), e); }))
      w->handOverDevice();
}

}  // namespace

void PrintWatchers::StartAll(WatchKind list, std::span<const PrintWatchEntry> entries) {
  std::vector<Watcher>& s = listOf(list);
  // The hand-over flag must be set before stop() terminates them, because each watcher reads it in
  // finish() as it ends.
  handOver(s, entries);
  stop(std::move(s));
  // A moved-from vector is in an unspecified state; clear() makes it empty before it is refilled.
  s.clear();
  // A failed create() pushes nullptr, so each slot still sits at its entry's index.
  for (const PrintWatchEntry& entry : entries) s.push_back(create(list, entry));
}

void PrintWatchers::StartOne(WatchKind list, std::size_t index, const PrintWatchEntry& entry) {
  std::vector<Watcher>& s = listOf(list);
  // Growing fills skipped indices with null slots; index 3 on a list of size 1 leaves slots 1 and
  // 2 empty.
  if (index >= s.size()) s.resize(index + 1);
  std::vector<Watcher> old;
  old.push_back(std::move(s[index]));
  handOver(old, {&entry, 1});
  stop(std::move(old));
  s[index] = create(list, entry);
}

void PrintWatchers::StopAll(WatchKind list) {
  std::vector<Watcher>& s = listOf(list);
  const std::size_t count = s.size();
  stop(std::move(s));
  s.clear();
  // The slots remain, all null, so indices still match the entries and StartOne can refill them; 3
  // watchers leave 3 empty slots.
  s.resize(count);
}

void PrintWatchers::StopOne(WatchKind list, std::size_t index) {
  std::vector<Watcher>& s = listOf(list);
  if (index >= s.size()) return;
  std::vector<Watcher> old;
  old.push_back(std::move(s[index]));
  stop(std::move(old));
}

void PrintWatchers::RemoveEntry(WatchKind list, std::size_t index) {
  StopOne(list, index);
  std::vector<Watcher>& s = listOf(list);
  // Erasing shifts every later watcher down one index.
  if (index < s.size()) s.erase(s.begin() + static_cast<std::ptrdiff_t>(index));
}

const TPrintThread* PrintWatchers::watcher(WatchKind list, std::size_t index) const {
  const std::vector<Watcher>& s = listOf(list);
  return index < s.size() ? s[index].get() : nullptr;
}

std::size_t PrintWatchers::running(WatchKind list) const {
  const std::vector<Watcher>& s = listOf(list);
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](const Watcher& w) { return w && !w->finished(); }));
}

void PrintWatchers::stop(std::vector<Watcher> watchers) {
  // Null slots are dropped first, so only real watchers are terminated and waited for.
  std::erase(watchers, nullptr);
  for (Watcher& w : watchers) w->terminate();
  // While the session is ending, nothing waits. The watchers go to retired_ still running, and
  // their finish() then leaves the queue and device untouched.
  if (host_.sessionEnding()) {
    for (Watcher& w : watchers) retired_.push_back(std::move(w));
    return;
  }
  for (Watcher& w : watchers) awaitEnd(*w);
  // Retired watchers that have finished are freed here; unfinished ones stay for a later stop or
  // the destructor.
  reapRetired();
}

void PrintWatchers::reapRetired() {
  std::erase_if(retired_, [](const Watcher& w) { return w->finished(); });
}

}  // namespace printing
