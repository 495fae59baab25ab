#pragma once
// Another program holding the registry's file, readers shut out too: a start then runs on the
// stand-in its opening gives once the wait budget is spent.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/Registry.h"

namespace test {

// Takes the file as the other program would; the lock lasts until `holder`'s transaction ends.
inline void HoldRegistryFile(const std::string& file, sqlite3*& holder) {
  ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                         "INSERT INTO keys(parent, name) VALUES(1, 'held')",
                         nullptr, nullptr, nullptr), SQLITE_OK);
}

// What the program opens meanwhile, its waits measured on `clock`.
inline std::unique_ptr<platform::Registry> OpenWhileHeld(const std::string& file, platform::Clock& clock) {
  platform::RegistryWaits waits;
  waits.budget = platform::kProgramWaitBudget;
  waits.clock = &clock;
  return platform::Registry::openOrStandIn(file, true, waits);
}

}  // namespace test
