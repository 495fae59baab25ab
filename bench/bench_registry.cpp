// What a setting's write and read cost on a registry file no other program locks: the settings
// store's own calls, timed over many values. Run build/bin/bench_registry by hand.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
  fs::remove_all(folder);
  return 0;
}
