/*
 * Each loader reads a value and keeps it only when it parses and lies in range. For a missing
 * value it writes a default back, through fill when given, else through write. Placement goes
 * size, centring, stored place, then state, and drops a stored place whose title bar would reach
 * no screen; saving mirrors those rules. The start order and first-refresh timing take their
 * effects as callbacks and plain numbers.
 */
#include "app/MainSettings.h"

#include "app/VersionCheckRules.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "core/NetInfo.h"
#include "core/SettingsStore.h"

namespace app {
namespace {

constexpr const char* kWidth = core::kMainFormWidth;
constexpr const char* kHeight = core::kMainFormHeight;
constexpr const char* kTop = core::kMainFormTop;
constexpr const char* kLeft = core::kMainFormLeft;
constexpr const char* kState = core::kMainFormWindowState;

// Accepts 1 up to INT_MAX. "0", negatives and unparsable text give nullopt, and the caller keeps
// its own value.
std::optional<int> positive(const std::string& text) {
  const auto v = ParseInteger(text);
  if (!v || *v <= 0 || *v > 0x7FFFFFFF) return std::nullopt;
  return static_cast<int>(*v);
}

void writeDefault(const SettingsAccess& s, std::string_view name, const std::string& value) {
  (s.fill ? s.fill : s.write)(name, value);
}

// Only "0" is off. Any other value, missing or not, counts as on, and "1" is written back.
bool switchOn(const SettingsAccess& s, const char* name) {
  if (s.read(name) == "0") return false;
  writeDefault(s, name, "1");
  return true;
}

}  // namespace

// Accepts one optional '+', then whatever from_chars accepts, a '-' included. Empty text, spaces,
// trailing characters or a value beyond long long give nullopt.
std::optional<long long> ParseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool TitleBarOnScreen(const Rect& frame, const std::vector<Rect>& availableAreas) {
  // Wide: stored values reach 0x7FFFFFFF, and a sum of two must not wrap.
  const long long left = frame.left, top = frame.top;
  const long long grip = std::min(frame.width, kTitleBarGrip);
  // A frame narrower than the grip must overlap by its whole width, and a width of 0 or less never
  // counts. A 400-wide frame at left 1850 on a screen 1920 wide overlaps by 70, which is under
  // 100, so it fails.
  if (grip <= 0) return false;
  for (const Rect& a : availableAreas) {
    const long long overlap = std::min(left + frame.width, 0LL + a.left + a.width) -
                              std::max(left, 0LL + a.left);
    if (top >= a.top && top + kTitleBarHeight <= 0LL + a.top + a.height && overlap >= grip)
      return true;
  }
  return false;
}

// A size no window can take, or one past the screen (whose title bar would be out of reach): the
// nearest one that fits.
Size HeldSize(Size size, Size minimum, const Rect& workArea) {
  // The upper bound never drops below the minimum, as std::clamp requires. For example, 3000×2000
  // in a 1920×1040 area with minimum 400×300 becomes 1920×1010.
  return {std::clamp(size.width, minimum.width, std::max(minimum.width, workArea.width)),
          std::clamp(size.height, minimum.height,
                     std::max(minimum.height, workArea.height - kTitleBarHeight))};
}

WindowPlacement LoadWindowPlacement(const SettingsAccess& s, int currentWidth, int currentHeight,
                                    Size minimum, const Rect& workArea,
                                    const std::vector<Rect>& availableAreas) {
  WindowPlacement p;
  p.width = currentWidth;
  p.height = currentHeight;
  const std::string width = s.read(kWidth);
  if (width.empty()) writeDefault(s, kWidth, core::IntToString(p.width));
  else if (auto v = positive(width)) p.width = *v;
  const std::string height = s.read(kHeight);
  if (height.empty()) writeDefault(s, kHeight, core::IntToString(p.height));
  else if (auto v = positive(height)) p.height = *v;
  const Size held = HeldSize({p.width, p.height}, minimum, workArea);
  p.width = held.width;
  p.height = held.height;

  // Centred in the work area wherever it stands (a task bar at the top or left moves its origin).
  p.top = workArea.top + (workArea.height - p.height) / 2;
  // A 1200-wide window in a work area 1920 wide from left 0 gets left 360.
  p.left = workArea.left + (workArea.width - p.width) / 2;
  p.savedTop = p.top;

  const std::string top = s.read(kTop);
  if (top.empty()) {
    // A missing top is written back only when it lies between 0 and the park line, so a parked top
    // is never stored.
    if (p.top > 0 && p.top < kMiniParkTop) writeDefault(s, kTop, core::IntToString(p.top));
  } else if (auto v = positive(top)) {
    p.top = p.savedTop = *v;
  }
  const std::string left = s.read(kLeft);
  if (left.empty()) writeDefault(s, kLeft, core::IntToString(p.left));
  else if (auto v = positive(left)) p.left = *v;
  // Stored for another set of screens, say: the window would be out of reach.
  if (!TitleBarOnScreen({p.left, p.top, p.width, p.height}, availableAreas)) {
    p.top = p.savedTop = workArea.top + (workArea.height - p.height) / 2;
    p.left = workArea.left + (workArea.width - p.width) / 2;
  }

  const std::string state = s.read(kState);
  if (state.empty()) writeDefault(s, kState, "0");
  else if (auto v = positive(state)) p.state = *v;
  return p;
}

NotifySettings LoadNotifySettings(const SettingsAccess& s) {
  NotifySettings n;
  n.deviceDetect = switchOn(s, core::kNotifyDeviceDetect);
  n.newVersion = switchOn(s, core::kNotifyNewVersion);
  const auto days = ParseInteger(s.read(core::kNotifyCheckDays));
  // Outside 60 to 365, or unreadable, the value is overwritten with the default 60.
  if (days && *days >= 60 && *days <= 365) n.checkDays = static_cast<int>(*days);
  else writeDefault(s, core::kNotifyCheckDays, core::IntToString(n.checkDays));
  if (const auto last = ParseNotifyLastDate(s.read(core::kNotifyLastDate))) n.lastDate = *last;
  else writeDefault(s, core::kNotifyLastDate, "0");
  return n;
}

void SaveWindowPlacement(const SettingsAccess& s, const WindowPlacement& current, bool minimised,
                         const std::vector<Rect>& availableAreas) {
  s.write(kWidth, core::IntToString(current.width));
  s.write(kHeight, core::IntToString(current.height));
  // A parked window keeps its left even though its frame is off every screen; the test below still
  // skips its top of 3000 or 3001.
  const bool parked = current.top == kMiniParkTop || current.top == kMiniHiddenTop;
  if (parked || TitleBarOnScreen({current.left, current.top, current.width, current.height},
                                 availableAreas)) {
    if (current.top > 0 && current.top < kMiniParkTop) s.write(kTop, core::IntToString(current.top));
    s.write(kLeft, core::IntToString(current.left));
  }
  if (!minimised) s.write(kState, core::IntToString(current.state));
}

bool HasMiniSwitch(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "-mini") return true;
  return false;
}

bool MiniStartEnds(const std::vector<std::string>& args, const std::string& autoRunCheck) {
  return HasMiniSwitch(args) && autoRunCheck == "0";
}

StartOutcome DecideStart(const std::vector<std::string>& args, const StartSteps& steps) {
  // Each step runs only when the earlier ones did not decide.
  if (steps.handOverToRunning()) return StartOutcome::HandedOver;
  if (MiniStartEnds(args, steps.readAutoRunCheck())) return StartOutcome::Ends;
  if (steps.takeLock()) return StartOutcome::Run;
  // Another start took the lock just now, or the running program is ending.
  return steps.handOverWhileStarting() ? StartOutcome::HandedOver : StartOutcome::Run;
}

bool FirstRefreshDue(std::optional<long long> lastServerRefreshMs, long long nowMs) {
  if (!lastServerRefreshMs) return true;
  // Counts whole seconds by integer division: 2999 ms gives 2 and is not due, while 3000 ms is.
  // The absolute value lets a clock set back count as elapsed.
  return std::llabs(nowMs - *lastServerRefreshMs) / 1000 >= 3;
}

std::string UnreadableSettingsText(const std::string& productName, const std::string& file,
                                   const std::string& reason) {
  return "The settings of " + productName + " cannot be read from the file\n" + file + "\n(" +
         reason +
         ").\n\nThe program runs with its default settings: bound printers, faxes and scanners "
         "are not known, and nothing you change is kept. The file is left as it is.";
}

}  // namespace app
