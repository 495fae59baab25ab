// What a setting's write and read cost on a registry file no other program locks: the settings
// store's own calls, timed over many values. Run build/bin/bench_registry by hand.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "core/SettingsStore.h"
#include "platform/Registry.h"

namespace {

constexpr int kValues = 2000;

template <typename Body>
double microsecondsPerCall(Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kValues; ++i) body(i);
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  return took.count() / kValues;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::string folder = (fs::temp_directory_path() / "tarvex-bench-registry-XXXXXX").string();
  if (!mkdtemp(folder.data())) return 1;
  auto registry = platform::Registry::open(folder + "/registry.db", false);
  if (!registry) return 1;
  platform::setRegistry(registry.get());
  using platform::RegRoot;
  const double write = microsecondsPerCall([](int i) {
    core::WriteSetting(RegRoot::CurrentUser, core::kSettingsKey, "Value " + std::to_string(i % 50),
                       std::to_string(i), true, false);
  });
  const double read = microsecondsPerCall([](int i) {
    std::string value;
    core::ReadSetting(RegRoot::CurrentUser, core::kSettingsKey, "Value " + std::to_string(i % 50), value);
  });
  std::printf("WriteSetting %.1f us per value, ReadSetting %.1f us per value (%d each)\n", write, read,
              kValues);
  platform::setRegistry(nullptr);
  registry.reset();

  // A run that started while another program held the file, readers shut out: its writes go to a
  // stand-in that keeps what was chosen, and join the file once the lock is gone.
  const std::string file = folder + "/registry.db";
  sqlite3* holder = nullptr;
  if (sqlite3_open(file.c_str(), &holder) != SQLITE_OK ||
      sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                   "INSERT INTO keys(parent, name) VALUES(1, 'held')", nullptr, nullptr, nullptr) != SQLITE_OK)
    return 1;
  platform::RegistryWaits once;
  once.limit = std::chrono::milliseconds(0);
  auto standIn = platform::Registry::openOrStandIn(file, false, once);
  platform::setRegistry(standIn.get());
  const double chosen = microsecondsPerCall([](int i) {
    core::WriteSetting(RegRoot::CurrentUser, core::kSettingsKey, "Chosen " + std::to_string(i),
                       std::to_string(i), true, false);
  });
  sqlite3_close(holder);
  const auto start = std::chrono::steady_clock::now();
  const bool joined = standIn->reattach();
  const std::chrono::duration<double, std::milli> join = std::chrono::steady_clock::now() - start;
  std::printf("on a stand-in: WriteSetting %.1f us per value; joining the file %.1f ms for %d values%s\n",
              chosen, join.count(), kValues, joined ? "" : " (failed)");
  platform::setRegistry(nullptr);
  standIn.reset();
  fs::remove_all(folder);
  return joined ? 0 : 1;
}
