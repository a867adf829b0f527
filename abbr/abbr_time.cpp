/*
 * Converts abbrtime, a wall-clock time with a 1-based month and a full year, to and from std::tm,
 * epoch seconds and three text forms: a 14-character hex storage form, a decimal form that sorts
 * in time order, and a 12-hour display form. Conversions between local time and UTC go through
 * epoch seconds, with mktime and localtime_r for local time and timegm and gmtime_r for UTC. A
 * conversion that fails leaves the value unchanged or gives a default abbrtime.
 */
#include <charconv>
#include <cstdio>

#include "abbr/abbr.h"

namespace quillo {

namespace {

// std::tm counts years from 1900 and months from 0, hence the offsets.
std::tm to_tm(const abbrtime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;  // let the zone rules decide, as a wall-clock time carries no flag
  return tm;
}

// A field that is not hexadecimal reads as its valid prefix, or 0, as strtol would.
unsigned hex_field(std::string_view s) {
  unsigned value = 0;
  std::from_chars(s.data(), s.data() + s.size(), value, 16);
  return value;
}

}  // namespace

abbrtime abbrtime_from_tm(const std::tm& tm) {
  abbrtime t;
  t.month = static_cast<std::uint8_t>(tm.tm_mon + 1);
  t.day = static_cast<std::uint8_t>(tm.tm_mday);
  t.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  t.hour = static_cast<std::uint8_t>(tm.tm_hour);
  t.minute = static_cast<std::uint8_t>(tm.tm_min);
  t.second = static_cast<std::uint8_t>(tm.tm_sec);
  return t;
}

abbrtime abbrtime_from_epoch_seconds(std::time_t t) {
  std::tm tm{};
  // A failed conversion gives a default-constructed abbrtime.
  if (!localtime_r(&t, &tm)) return {};
  return abbrtime_from_tm(tm);
}

abbrtime abbrtime_now() { return abbrtime_from_epoch_seconds(std::time(nullptr)); }

// Month, day, hour, minute and second take two lower-case hex digits each and the year four, 14
// characters in all. Example: hour 14 is written "0e".
std::string abbr_time_to_hex_string(const abbrtime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2x%.2x%.4x%.2x%.2x%.2x", unsigned{t.month}, unsigned{t.day},
                unsigned{t.year}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  return buf;
}

abbrtime abbr_time_str_to_abbrtime(std::string_view s) {
  // Any other length gives the current time instead of a parsed one.
  if (s.size() != 14) return abbrtime_now();
  abbrtime t;
  t.month = static_cast<std::uint8_t>(hex_field(s.substr(0, 2)));
  t.day = static_cast<std::uint8_t>(hex_field(s.substr(2, 2)));
  t.year = static_cast<std::uint16_t>(hex_field(s.substr(4, 4)));
  t.hour = static_cast<std::uint8_t>(hex_field(s.substr(8, 2)));
  t.minute = static_cast<std::uint8_t>(hex_field(s.substr(10, 2)));
  t.second = static_cast<std::uint8_t>(hex_field(s.substr(12, 2)));
  return t;
}

// Fields are zero-padded and year first, so comparing the strings compares the times.
std::string abbr_time_to_compare_string(const abbrtime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4d%.2d%.2d%.2d%.2d%.2d", int{t.year}, int{t.month}, int{t.day},
                int{t.hour}, int{t.minute}, int{t.second});
  return buf;
}

std::string abbr_time_to_display_string(const abbrtime* t) {
  const abbrtime when = t ? *t : abbrtime_now();
  // Hour 0 shows as 12 AM, 12 as 12 PM, and 13 as 1 PM; a null t shows the current time.
  const int hour12 = when.hour % 12 == 0 ? 12 : when.hour % 12;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%.2d:%.2d%s", int{when.month}, int{when.day},
                int{when.year}, hour12, int{when.minute}, int{when.second},
                when.hour >= 12 ? "PM" : "AM");
  return buf;
}

// t is read as local time; when mktime fails, t is left unchanged.
void abbrtime_local_to_utc(abbrtime& t) {
  std::tm tm = to_tm(t);
  const std::time_t seconds = std::mktime(&tm);
  if (seconds == static_cast<std::time_t>(-1)) return;
  std::tm utc{};
  if (gmtime_r(&seconds, &utc)) t = abbrtime_from_tm(utc);
}

void abbrtime_utc_to_local(abbrtime& t) {
  std::tm tm = to_tm(t);
  tm.tm_isdst = 0;
  // timegm reads the fields as UTC; the result is turned back into local fields through
  // localtime_r.
  const std::time_t seconds = timegm(&tm);
  if (seconds == static_cast<std::time_t>(-1)) return;
  t = abbrtime_from_epoch_seconds(seconds);
}

// A null t gives the current time; otherwise t is read as local time, and mktime's -1 failure
// value is returned as is.
std::time_t abbr_time_to_epoch_seconds(const abbrtime* t) {
  if (!t) return std::time(nullptr);
  std::tm tm = to_tm(*t);
  return std::mktime(&tm);
}

}  // namespace quillo
