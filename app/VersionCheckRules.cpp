/*
 * Converts between time_t and the 32-bit packed DOS date and time in which the last check date is
 * stored, and parses the two stored settings. Packing clamps any moment into the packed range.
 * Unpacking rejects fields that name no real moment. DecideNotifyTick uses both conversions with
 * the same clamp, so the stored moment and the current one are compared on equal terms. The
 * remaining helpers format the next due date and the reply's site data for display.
 */
#include "app/VersionCheckRules.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace app {
namespace {

std::tm localTime(std::time_t t) {
  std::tm tm{};
  // POSIX localtime_r fills the caller's struct instead of a shared static one.
  localtime_r(&t, &tm);
  return tm;
}

int daysIn(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: e.g. 2000 is a leap year, 2100 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Needs month in 1..12; UnpackDosDateTime tests the month before it calls this.
  return month == 2 && leap ? 29 : days[month - 1];
}

std::time_t localMoment(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies at that moment.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The packed form holds the years 1980 to 2107: a clock outside them counts as their first or
// last moment, for what is stored and for what it is compared with alike.
std::time_t inPackedRange(std::time_t t) {
  const std::time_t first = localMoment(1980, 1, 1, 0, 0, 0);
  // Packed seconds come in steps of two, so 58 is the last second the packed form holds.
  const std::time_t last = localMoment(2107, 12, 31, 23, 59, 58);
  return t < first ? first : t > last ? last : t;
}

}  // namespace

std::uint32_t PackDosDateTime(std::time_t local) {
  const std::tm tm = localTime(inPackedRange(local));
  const int years = tm.tm_year + 1900 - 1980;
  // E.g. 2024-03-15: 44<<9 | 3<<5 | 15 = 22528 + 96 + 15 = 22639.
  const auto date = static_cast<std::uint32_t>(years << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  // The seconds are halved, so an odd second is lost: 13:45:31 packs as 26624 + 1440 + 15 = 28079.
  const auto time = static_cast<std::uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

std::optional<std::time_t> UnpackDosDateTime(std::uint32_t packed) {
  const std::uint32_t date = packed >> 16, time = packed & 0xFFFF;
  const int year = static_cast<int>(date >> 9) + 1980;
  const int month = static_cast<int>((date >> 5) & 0xF);
  const int day = static_cast<int>(date & 0x1F);
  const int hour = static_cast<int>(time >> 11);
  const int minute = static_cast<int>((time >> 5) & 0x3F);
  const int second = static_cast<int>(time & 0x1F) * 2;
  if (month < 1 || month > 12 || day < 1 || day > daysIn(month, year) || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  const std::time_t t = localMoment(year, month, day, hour, minute, second);
  // mktime returns -1 when the local moment cannot be represented.
  if (t == -1) return std::nullopt;
  return t;
}

std::optional<std::uint32_t> ParseNotifyLastDate(const std::string& text) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Accepts any value from the signed or unsigned 32-bit range; a negative one counts as 0, i.e.
  // no check stamped yet.
  if (v < -2147483648LL || v > 4294967295LL) return std::nullopt;
  if (v < 0) return 0u;
  return static_cast<std::uint32_t>(v);
}

std::optional<int> ParseCheckDays(const std::string& text) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Leading spaces, a '+' or trailing text were already rejected by the full-length from_chars
  // check; e.g. "59" fails here, "60" passes.
  if (v < kMinCheckDays || v > kMaxCheckDays) return std::nullopt;
  return v;
}

NotifyTick DecideNotifyTick(bool firstTick, bool popupShown, std::uint32_t lastDate,
                            std::time_t now, int checkDays, bool networkReady) {
  NotifyTick t;
  t.lastDate = lastDate;
  // On the first tick with a popup open, nothing else is decided; otherwise the timer is told to
  // move to its per-minute interval.
  if (firstTick) {
    if (popupShown) {
      t.wait = true;
      return t;
    }
    t.switchToMinute = true;
  }
  bool first = false;
  // With no stamp yet, now is stamped and stored, and a check is due at once if the network is up.
  if (lastDate == 0) {
    t.lastDate = PackDosDateTime(now);
    t.storeLastDate = true;
    first = true;
  }
  const auto since = UnpackDosDateTime(t.lastDate);
  if (!since) return t;
  // The distance is taken as a magnitude, so a clock set back also counts toward the interval.
  const long long minutes = std::llabs(static_cast<long long>(inPackedRange(now) - *since)) / 60;
  if (!networkReady) return t;
  // E.g. 60 days is 86400 minutes; the check is due only once more than that has passed.
  t.check = first || minutes > static_cast<long long>(checkDays) * 1440;
  return t;
}

std::string FormatNextNotifyDate(std::time_t from, int checkDays) {
  std::tm tm = localTime(from);
  // mktime normalises the overflowing day: December 15 plus 60 days becomes February 13.
  tm.tm_mday += checkDays;
  tm.tm_isdst = -1;
  const std::time_t next = std::mktime(&tm);
  const std::tm n = localTime(next);
  // Hour 0 shows as 12 am, and hour 13 as 1 pm.
  const int hour12 = n.tm_hour % 12 == 0 ? 12 : n.tm_hour % 12;
  char text[40];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d %s", n.tm_year + 1900, n.tm_mon + 1,
                n.tm_mday, hour12, n.tm_min, n.tm_sec, n.tm_hour < 12 ? "am" : "pm");
  return text;
}

std::string DateWithSlashes(std::string date) {
  // Only the first two dashes change, e.g. "2024-03-15" becomes "2024/03/15".
  int turned = 0;
  for (char& c : date) {
    if (turned == 2) break;
    if (c == '-') {
      c = '/';
      ++turned;
    }
  }
  return date;
}

std::string GlobalSiteUrl(const std::vector<std::string>& names, const std::vector<std::string>& urls) {
  std::string url;
  for (std::size_t i = 0; i < names.size() && i < urls.size(); ++i)
    if (names[i] == "Global") url = urls[i];
  return url;
}

}  // namespace app
