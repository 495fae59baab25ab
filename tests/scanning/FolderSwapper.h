#pragma once
// Someone who can write the folder above a user's save folder keeps swapping the save folder for a
// link to another folder of the user's, and back, while the program works in it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ScanFixtures.h"

namespace scantest {

class FolderSwapper {
 public:
  // `save` and `other` are folders side by side; `save` is the one that gets swapped.
  FolderSwapper(std::string save, std::string other) : save_(std::move(save)), other_(std::move(other)) {}
  ~FolderSwapper() { stop(); }
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;

  // The save folder moved aside and a link to the other folder put in its name; and back.
  void swap() const {
    ::rename(save_.c_str(), aside().c_str());
    ::symlink(other_.c_str(), save_.c_str());
  }
  void restore() const {
    struct stat st {};
    if (::lstat(save_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(save_.c_str());
    ::rename(aside().c_str(), save_.c_str());
  }
  // The real save folder wherever it is now.
  std::string real() const { return std::filesystem::exists(aside()) ? aside() : save_; }

  // Swaps and restores over and over on a thread of its own until stop(), at most `maxSwaps`
  // times and for at most `maxTime`, whichever comes first. Returns once the first swap is made.
  void start(int maxSwaps = 1000000, std::chrono::milliseconds maxTime = std::chrono::seconds(20)) {
    stop();
    swaps_ = 0;
    running_ = true;
    thread_ = std::thread([this, maxSwaps, maxTime] {
      const auto until = std::chrono::steady_clock::now() + maxTime;
      for (int n = 0; running_ && n < maxSwaps && std::chrono::steady_clock::now() < until; ++n) {
        swap();
        std::this_thread::yield();
        restore();
        std::this_thread::yield();
        swaps_ = n + 1;
      }
      done_ = true;
    });
    while (swaps_ == 0 && !done_) std::this_thread::yield();
  }
  // Stops the swapping with the save folder back in its place; the swaps made.
  int stop() {
    running_ = false;
    done_ = false;
    if (thread_.joinable()) thread_.join();
    restore();
    return swaps_;
  }

 private:
  std::string aside() const { return save_ + ".real"; }
  std::string save_, other_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<int> swaps_{0};
  std::atomic<bool> done_{false};
};

// The other folder's entries as they were: bytes (or where a link points) and identity, so that a
// file replaced by one with the same bytes is still seen.
class FolderSnapshot {
 public:
  explicit FolderSnapshot(const std::string& folder) : folder_(folder) { before_ = take(); }
  // What differs, one entry a line; empty when nothing does.
  std::string changed() const {
    std::string out;
    const auto now = take();
    for (const auto& [name, state] : before_) {
      const auto it = now.find(name);
      if (it == now.end()) out += name + " is gone\n";
      else if (it->second != state) out += name + " was replaced or changed\n";
    }
    return out;
  }
  bool had(const std::string& name) const { return before_.contains(name); }

 private:
  std::map<std::string, std::string> take() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      out[e.path().filename().string()] = fileState(e.path().string()) + "@" + std::to_string(st.st_ino);
    }
    return out;
  }
  std::string folder_;
  std::map<std::string, std::string> before_;
};

}  // namespace scantest
