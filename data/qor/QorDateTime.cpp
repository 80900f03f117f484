/*
 * Converts between calendar dates with times, ISO text and a TDateTime, a double counting days
 * from 30 December 1899 with the time of day as its fraction. Encode and Decode are the core:
 * formatting starts from Decode's Parts, and parsing fills Parts, checks them and passes them to
 * Encode. Day numbers come from integer arithmetic for years 1 to 9999 and from QDate outside
 * them. Times are kept to the millisecond.
 */
#include "data/qor/QorDateTime.h"

#include <QDate>
#include <QLocale>

#include <cmath>

namespace QorDateTime {
namespace {

constexpr qint64 kMsPerDay = 86400000;

qint64 EpochJulianDay() {
  static const qint64 epoch = QDate(1899, 12, 30).toJulianDay();
  return epoch;
}

// Day numbers of the Gregorian calendar counted from 1 January 1970, worked
// out arithmetically: loading and saving convert millions of dates, and
// this is several times cheaper than going through QDate. QDate stays for
// the years outside 1..9999, where it counts without a year 0.
constexpr int kFirstYear = 1, kLastYear = 9999;

// Years are counted from March, so the leap day falls at the end and January and February belong
// to the year before. For 1 January 1970 the year becomes 1969: era 4, year 369 of it, day 306,
// day 135080 of the era, and 4 * 146097 + 135080 - 719468 = 0.
qint64 DaysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  const qint64 era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<qint64>(year - era * 400);
  // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31 for
  // April, 61 for May.
  const qint64 dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The inverse of DaysFromCivil, through the same 400-year eras of 146097 days and years that start
// in March.
void CivilFromDays(qint64 days, int& year, int& month, int& day) {
  days += 719468;
  const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
  const qint64 dayOfEra = days - era * 146097;
  // The corrections take out leap days before dividing by 365. Day 1460, the last of the first
  // four years, gives 1459 / 365 = 3; uncorrected it would fall into year 4.
  const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months from March: day 306 gives 1532 / 153 = 10, which is January, and its day is 306 - 306 +
  // 1 = 1. January and February then add back the year that DaysFromCivil took off.
  const qint64 shifted = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

// This is -25569. It must stay above the two limits, which are computed from it when the program
// starts, in order of definition.
const qint64 kEpochDays = DaysFromCivil(1899, 12, 30);
const qint64 kFirstDay = DaysFromCivil(kFirstYear, 1, 1) - kEpochDays;
const qint64 kLastDay = DaysFromCivil(kLastYear, 12, 31) - kEpochDays;

// Expects a valid date: within years 1 to 9999 nothing is checked, and 30 February 2023 would give
// the number of 2 March.
qint64 DayNumber(int year, int month, int day) {
  if (year < kFirstYear || year > kLastYear) return QDate(year, month, day).toJulianDay() - EpochJulianDay();
  return DaysFromCivil(year, month, day) - kEpochDays;
}

bool ValidDate(int year, int month, int day) {
  if (year < kFirstYear || year > kLastYear) return QDate::isValid(year, month, day);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap);
}

// Splits a day count into whole days and milliseconds of the day, rounding to
// the nearest millisecond. For negative values the fraction counts forward
// from midnight of the day, as the date-time convention has it.
void Split(TDateTime value, qint64& days, qint64& ms) {
  // Truncation goes toward zero, so -1.25 splits into day -1 and 21600000 ms: 29 December 1899,
  // 06:00.
  days = static_cast<qint64>(std::trunc(value));
  ms = std::llround(std::fabs(value - static_cast<double>(days)) * kMsPerDay);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += value < 0 ? -1 : 1;
  }
}

// Reads exactly count decimal digits. The length is checked first, so callers may pass a position
// near or past the end; out changes only on success.
bool Digits(QByteArrayView text, qsizetype pos, int count, int& out) {
  if (pos + count > text.size()) return false;
  int v = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

// Before the epoch the time is subtracted, since the fraction counts forward from midnight
// whatever the sign: 29 December 1899 06:00 is -1.25, not -0.75. The parts are not checked.
TDateTime Encode(const Parts& p) {
  const qint64 days = DayNumber(p.year, p.month, p.day);
  const double frac =
      ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.msec;
  const double f = frac / kMsPerDay;
  return days >= 0 ? static_cast<double>(days) + f : static_cast<double>(days) - f;
}

Parts Decode(TDateTime value) {
  qint64 days = 0, ms = 0;
  Split(value, days, ms);
  Parts p;
  // The limits are relative to the 1899 epoch, whereas CivilFromDays counts from 1970, hence the
  // added kEpochDays.
  if (days >= kFirstDay && days <= kLastDay) {
    CivilFromDays(days + kEpochDays, p.year, p.month, p.day);
  } else {
    const QDate date = QDate::fromJulianDay(EpochJulianDay() + days);
    p.year = date.year();
    p.month = date.month();
    p.day = date.day();
  }
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

TDateTime EncodeDate(int year, int month, int day) { return static_cast<double>(DayNumber(year, month, day)); }

TDateTime FromDateAndTime(const QDate& date, const QTime& time) {
  Parts p;
  p.year = date.year();
  p.month = date.month();
  p.day = date.day();
  p.hour = time.hour();
  p.minute = time.minute();
  p.second = time.second();
  p.msec = time.msec();
  return Encode(p);
}

// Going through Decode applies its rounding to the millisecond, so 1.9999999999 gives 2, where
// plain truncation would give 1.
TDateTime DateOf(TDateTime value) {
  const Parts p = Decode(value);
  return EncodeDate(p.year, p.month, p.day);
}

// Returns the length written: 19 without milliseconds, kIsoMaxChars with them, or 0 with nothing
// written. out must have room for kIsoMaxChars, and no terminator is added.
int ToIsoChars(TDateTime value, char* out) {
  const Parts p = Decode(value);
  if (p.year < 0 || p.year > 9999) return 0;  // outside what four digits can show
  auto put = [out](int at, int number, int width) {
    for (int i = width - 1; i >= 0; --i, number /= 10) out[at + i] = static_cast<char>('0' + number % 10);
  };
  put(0, p.year, 4);
  out[4] = '-';
  put(5, p.month, 2);
  out[7] = '-';
  put(8, p.day, 2);
  out[10] = ' ';
  put(11, p.hour, 2);
  out[13] = ':';
  put(14, p.minute, 2);
  out[16] = ':';
  put(17, p.second, 2);
  if (p.msec == 0) return 19;
  out[19] = '.';
  put(20, p.msec, 3);
  return kIsoMaxChars;
}

QByteArray ToIsoUtf8(TDateTime value) {
  char text[kIsoMaxChars];
  // A length of 0 sends the value to the slower formatting below, which writes the year at its own
  // width and no milliseconds.
  if (const int length = ToIsoChars(value, text)) return QByteArray(text, length);
  const Parts p = Decode(value);
  return QStringLiteral("%1-%2-%3 %4:%5:%6")
      .arg(p.year).arg(p.month, 2, 10, QLatin1Char('0')).arg(p.day, 2, 10, QLatin1Char('0'))
      .arg(p.hour, 2, 10, QLatin1Char('0')).arg(p.minute, 2, 10, QLatin1Char('0'))
      .arg(p.second, 2, 10, QLatin1Char('0')).toLatin1();
}

QString ToIso(TDateTime value) { return QString::fromLatin1(ToIsoUtf8(value)); }

// Accepts a date alone, or a date, a space or T, and hh:mm with optional seconds and fraction.
// Anything else, such as a time zone suffix or surrounding spaces, gives nullopt.
std::optional<TDateTime> ParseIso(QByteArrayView text) {
  Parts p;
  // The size test must come before text[4] and text[7] are read.
  if (!Digits(text, 0, 4, p.year) || text.size() < 10 || text[4] != '-' ||
      !Digits(text, 5, 2, p.month) || text[7] != '-' || !Digits(text, 8, 2, p.day))
    return std::nullopt;
  qsizetype pos = 10;
  if (pos < text.size()) {
    if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
    if (!Digits(text, pos + 1, 2, p.hour) || pos + 3 >= text.size() ||
        text[pos + 3] != ':' || !Digits(text, pos + 4, 2, p.minute))
      return std::nullopt;
    pos += 6;
    if (pos < text.size()) {
      if (text[pos] != ':' || !Digits(text, pos + 1, 2, p.second)) return std::nullopt;
      pos += 3;
      if (pos < text.size()) {
        if (text[pos] != '.' || pos + 1 >= text.size()) return std::nullopt;
        // Each digit weighs a tenth of the one before: ".5" gives 500 ms, and ".123456" sums to
        // 123.456 and rounds to 123.
        double scale = 100.0, ms = 0.0;
        for (++pos; pos < text.size(); ++pos, scale /= 10.0) {
          const char c = text[pos];
          if (c < '0' || c > '9') return std::nullopt;
          ms += (c - '0') * scale;
        }
        p.msec = static_cast<int>(std::lround(ms));
      }
    }
  }
  // Two digits can still be out of range: 24:00, a leap second of 60 or 29 February 2023 is
  // refused here, before Encode, which would accept them.
  if (!ValidDate(p.year, p.month, p.day) || p.hour > 23 || p.minute > 59 ||
      p.second > 59)
    return std::nullopt;
  if (p.msec >= 1000) {  // fractional digits rounded up to the next second
    p.msec = 0;
    return Encode(p) + 1.0 / 86400.0;
  }
  return Encode(p);
}

// Unlike the byte version, this one ignores spaces around the text.
std::optional<TDateTime> ParseIso(const QString& text) {
  const QByteArray utf8 = text.trimmed().toUtf8();
  return ParseIso(QByteArrayView(utf8));
}

// Handles the pattern in runs of one repeated letter, so "dd.mm.yyyy" on 5 March 2024 gives
// "05.03.2024". m is the month and n the minute. Only these lower-case letters count; other
// characters are copied, and there is no way to quote a letter.
QString Format(const QString& pattern, TDateTime value) {
  const Parts p = Decode(value);
  QString out;
  for (qsizetype i = 0; i < pattern.size();) {
    const QChar c = pattern[i];
    qsizetype run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    auto number = [&](int v, int width) {
      out += QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0'));
    };
    switch (c.unicode()) {
      case 'y': run >= 4 ? number(p.year, 4) : number(p.year % 100, 2); break;
      // One or two letters give the number at that width, three the short month name and four or
      // more the long one, both in the system's language.
      case 'm':
        if (run >= 4)
          out += QLocale::system().monthName(p.month, QLocale::LongFormat);
        else if (run == 3)
          out += QLocale::system().monthName(p.month, QLocale::ShortFormat);
        else
          number(p.month, run);
        break;
      case 'd': number(p.day, run >= 2 ? 2 : 1); break;
      case 'h': number(p.hour, run >= 2 ? 2 : 1); break;
      case 'n': number(p.minute, run >= 2 ? 2 : 1); break;
      case 's': number(p.second, run >= 2 ? 2 : 1); break;
      case 'z': number(p.msec, 3); break;
      default: out += QString(run, c); break;
    }
    i += run;
  }
  return out;
}

}  // namespace QorDateTime
