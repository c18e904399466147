/*
 * Turns seconds since 1970 into text and back, doing the calendar arithmetic itself on 64-bit day
 * numbers and asking the C library just for the local offset. FormatDate and ParseDate both split
 * the pattern with Tokenize, so quoting and field counts mean the same in either direction.
 * Formatting shifts the time by UtcOffsetMinutes, cuts it into days and seconds of the day, and
 * lets CivilFromDays name the date. Parsing gathers the fields, checks them, and goes back through
 * DaysFromCivil, removing the offset last.
 */
#include "platform/foundation/date_format.h"

#include <cctype>
#include <cmath>
#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/settings/settings.h"

namespace plat::foundation {
namespace {

struct Token {
  char field = 0;  // 0: literal text
  int count = 0;
  std::string text;
};

// Adjacent literals merge into one token, so "yyyy-MM" gives y×4, "-", M×2. A quote that is never
// closed takes the rest of the pattern as text.
std::vector<Token> Tokenize(const std::string& p) {
  std::vector<Token> out;
  auto literal = [&](const std::string& s) {
    if (!out.empty() && out.back().field == 0) {
      out.back().text += s;
    } else {
      out.push_back({0, 0, s});
    }
  };
  for (size_t i = 0; i < p.size();) {
    char c = p[i];
    if (c == '\'') {
      if (i + 1 < p.size() && p[i + 1] == '\'') {
        literal("'");
        i += 2;
        continue;
      }
      std::string s;
      size_t j = i + 1;
      for (; j < p.size(); ++j) {
        if (p[j] == '\'') {
          if (j + 1 < p.size() && p[j + 1] == '\'') {
            s += '\'';
            ++j;
            continue;
          }
          break;
        }
        s += p[j];
      }
      literal(s);
      i = j + 1;
    } else if (c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'm' || c == 's') {
      size_t j = i;
      while (j < p.size() && p[j] == c) ++j;
      out.push_back({c, static_cast<int>(j - i), {}});
      i = j;
    } else {
      literal(std::string(1, c));
      ++i;
    }
  }
  return out;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // shifted year.
  y -= m <= 2;
  // Eras are blocks of 400 years, 146097 days each. The shift by 399 makes the division round down
  // for negative years, so yoe stays within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March: 1 March gives 0, and 1 April gives (153 + 2) / 5 = 31.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2000-03-01 the era is 5 and
  // doe 0, so the result is 730485 - 719468 = 11017.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same March-based year; the two must change together.
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. Day 0 has doe 135080, so yoe is (135080 - 92 +
  // 3 - 0) / 365 = 369, doy 306 and mp 10: 1 January 1970.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// m must be 1 to 12, as it indexes the table.
int DaysInMonth(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// The sign is not counted in the width: -5 at width 4 is "-0005".
std::string Pad(int64_t v, int width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  while (static_cast<int>(s.size()) < width) s = "0" + s;
  return v < 0 ? "-" + s : s;
}

}  // namespace

int UtcOffsetMinutes(double unix_seconds) {
  nlohmann::json set = settings::GetJson("device.utc_offset_minutes");
  if (set.is_number()) return set.get<int>();
  // Rounding down keeps a fractional time before 1970 in its own second: -0.5 becomes -1, not 0.
  time_t t = static_cast<time_t>(std::floor(unix_seconds));
  tm local{};
  localtime_r(&t, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

std::string FormatDate(double unix_seconds, const std::string& pattern) {
  int64_t local = static_cast<int64_t>(std::floor(unix_seconds)) + UtcOffsetMinutes(unix_seconds) * 60LL;
  // Division rounding down, so that secs stays within 0 to 86399. For local = -1, days is -1 and
  // secs 86399, which reads 23:59:59 on 1969-12-31.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t secs = local - days * 86400;
  int64_t y;
  int m, d;
  CivilFromDays(days, &y, &m, &d);
  std::string out;
  for (const Token& t : Tokenize(pattern)) {
    switch (t.field) {
      case 0: out += t.text; break;
      // The second remainder keeps "yy" from going negative for years before 0: -1 gives 99.
      case 'y': out += t.count == 2 ? Pad(((y % 100) + 100) % 100, 2) : Pad(y, t.count); break;
      case 'M': out += Pad(m, t.count); break;
      case 'd': out += Pad(d, t.count); break;
      case 'H': out += Pad(secs / 3600, t.count); break;
      case 'm': out += Pad(secs / 60 % 60, t.count); break;
      case 's': out += Pad(secs % 60, t.count); break;
    }
  }
  return out;
}

std::optional<double> ParseDate(const std::string& text, const std::string& pattern) {
  int64_t y = 2000;
  int fields[6] = {0, 1, 1, 0, 0, 0};  // unused, M, d, H, m, s
  size_t pos = 0;
  std::vector<Token> tokens = Tokenize(pattern);
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.field == 0) {
      // A text too short for the literal compares unequal, and pos never passes the end of the
      // text.
      if (text.compare(pos, t.text.size(), t.text) != 0) return std::nullopt;
      pos += t.text.size();
      continue;
    }
    // A field followed directly by another field takes exactly its count of
    // digits; otherwise as many as there are (at least its count).
    bool adjacent = i + 1 < tokens.size() && tokens[i + 1].field != 0;
    // In "yyyyMMdd" the limits are 4, 2 and 2, so "20240131" splits without separators.
    size_t maxDigits = adjacent ? static_cast<size_t>(t.count) : 10;
    size_t start = pos;
    while (pos < text.size() && pos - start < maxDigits && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    size_t n = pos - start;
    // "yy" needs exactly two digits, and "MM" and the like at least their count. Longer year
    // fields accept fewer: "yyyy" reads "24" as the year 24.
    if (n == 0 || n < static_cast<size_t>(t.count == 2 && t.field == 'y' ? 2 : 1) ||
        (t.count >= 2 && t.field != 'y' && n < static_cast<size_t>(t.count)) || (t.field == 'y' && t.count == 2 && n != 2))
      return std::nullopt;
    int64_t v = std::stoll(text.substr(start, n));
    switch (t.field) {
      // "yy" lands in 2000 to 2099, so 1999 formatted as "99" reads back as 2099.
      case 'y': y = t.count == 2 ? 2000 + v : v; break;
      case 'M': fields[1] = static_cast<int>(v); break;
      case 'd': fields[2] = static_cast<int>(v); break;
      case 'H': fields[3] = static_cast<int>(v); break;
      case 'm': fields[4] = static_cast<int>(v); break;
      case 's': fields[5] = static_cast<int>(v); break;
    }
  }
  if (pos != text.size()) return std::nullopt;
  // The month is tested before DaysInMonth is called, because || stops at the first failure.
  if (fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > DaysInMonth(y, fields[1]) || fields[3] > 23 ||
      fields[4] > 59 || fields[5] > 59)
    return std::nullopt;
  int64_t local = DaysFromCivil(y, fields[1], fields[2]) * 86400 + fields[3] * 3600 + fields[4] * 60 + fields[5];
  // The offset in force at that moment (first guess: the local time as UTC).
  int offset = UtcOffsetMinutes(static_cast<double>(local));
  // At offset 480, local 08:00 is looked up first as 08:00 UTC and then as 00:00 UTC. The second
  // lookup matters when the offset changes between those two moments.
  offset = UtcOffsetMinutes(static_cast<double>(local - offset * 60LL));
  return static_cast<double>(local - offset * 60LL);
}

}  // namespace plat::foundation
