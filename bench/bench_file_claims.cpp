// What the file rule costs per call: each of the operations a save makes on its files, on 2000
// files of a folder reached by path for each call and through the folder held open for the save.
// Prints the median time per call of nine runs.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scanning/FileClaims.h"

using namespace scanning;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 2000;
constexpr int kRuns = 9;

using Times = std::map<std::string, std::vector<double>>;

double perCall(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count() / kFiles;
}

void run(bool held, Times& times) {
  char pattern[] = "/tmp/tarvex-bench-claims-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  std::unique_ptr<FolderHold> hold;
  if (held) hold = std::make_unique<FolderHold>(dir);
  std::vector<std::string> names, moved;
  for (int i = 0; i < kFiles; ++i) names.push_back(dir + "/p" + std::to_string(i) + ".bmp");
  const auto t0 = Clock::now();
  for (const auto& p : names) ClaimFreeName(p);
  const auto t1 = Clock::now();
  for (const auto& p : names) IsOwnFile(p);
  const auto t2 = Clock::now();
  for (const auto& p : names) OpenOwnForReading(p);
  const auto t3 = Clock::now();
  for (const auto& p : names) moved.push_back(MoveOwnFileToFree(p, p + ".jpg"));
  const auto t4 = Clock::now();
  for (const auto& p : moved) RemoveOwnFile(p);
  const auto t5 = Clock::now();
  for (int i = 0; i < kFiles; ++i) FolderHold anew(dir, FolderHold::Anew);  // a new save's hold
  const auto t6 = Clock::now();
  hold.reset();
  ::rmdir(dir.c_str());
  times["make"].push_back(perCall(t0, t1));
  times["check"].push_back(perCall(t1, t2));
  times["open to read"].push_back(perCall(t2, t3));
  times["move to a free name"].push_back(perCall(t3, t4));
  times["remove"].push_back(perCall(t4, t5));
  times["hold anew"].push_back(perCall(t5, t6));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  Times single, held;
  for (int r = 0; r < kRuns; ++r) {
    run(false, single);
    run(true, held);
  }
  std::printf("%-22s %12s %12s\n", "per call (us)", "by path", "held folder");
  for (const auto& [what, times] : single)
    std::printf("%-22s %12.2f %12.2f\n", what.c_str(), median(times), median(held[what]));
}
