// Linked into every test program: its process gets a home and configuration folders of its own in
// the build tree before anything runs, so that nothing a test starts (a Qt file dialog keeping its
// history, an autostart entry, a font cache) writes the user's own.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const bool ownHome = [] {
  const std::filesystem::path home =
      std::filesystem::weakly_canonical(std::filesystem::path(TARVEX_BIN_DIR) / ".." / "test-home");
  const std::pair<const char*, std::filesystem::path> folders[] = {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_CACHE_HOME", home / ".cache"},
      {"XDG_DATA_HOME", home / ".local" / "share"},
      {"XDG_STATE_HOME", home / ".local" / "state"},
  };
  for (const auto& [name, path] : folders) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    ::setenv(name, path.c_str(), 1);
  }
  return true;
}();

}  // namespace
