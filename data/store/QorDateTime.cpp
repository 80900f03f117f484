/*
 * Converts between calendar dates, ISO text, milliseconds and a day count in a double: whole days
 * from 30 December 1899, with the time of day as a fraction. Parts is the meeting point: parsers
 * fill it and pass it to Encode, while writers get it from Decode, which splits the number with
 * Split. Before the epoch the fraction still counts forward within its day, so -1.25 is 29
 * December 1899, 06:00, and such values cannot simply be added or compared as time. Years 1 to
 * 9999 use integer arithmetic, others QDate.
 */
#include "data/store/QorDateTime.h"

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

// Years are counted from March, so that a leap day comes last and January and February belong to
// the year before. An era is 400 years, or 146097 days. 1 January 1970 becomes year 1969: era 4,
// year of era 369, day of year 306, day of era 135080; 4 * 146097 + 135080 - 719468 = 0.
qint64 DaysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  // The adjustment makes the division round down for negative years.
  const qint64 era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<qint64>(year - era * 400);
  // (153 * m + 2) / 5 is the number of days before month m, with March as 0: 31 for April, 61 for
  // May.
  const qint64 dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The inverse of DaysFromCivil, with the same years from March.
void CivilFromDays(qint64 days, int& year, int& month, int& day) {
  days += 719468;
  const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
  const qint64 dayOfEra = days - era * 146097;
  // Leap days are taken out before dividing by 365, or the last day of a leap year would fall into
  // the next. Day 1460 of an era, a 29 February, gives (1460 - 1) / 365 = 3, where 1460 / 365
  // would give 4.
  const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const qint64 shifted = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  // January and February go back to the calendar year they were moved out of.
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

// Must stay above the two limits, which are computed from it in the order written. It is -25569;
// the limits are -693593 and 2958465.
const qint64 kEpochDays = DaysFromCivil(1899, 12, 30);
const qint64 kFirstDay = DaysFromCivil(kFirstYear, 1, 1) - kEpochDays;
const qint64 kLastDay = DaysFromCivil(kLastYear, 12, 31) - kEpochDays;

// Does not check the date: within years 1 to 9999, 30 February 2023 yields the number of 2 March.
// Parsed text goes through ValidDate first.
qint64 DayNumber(int year, int month, int day) {
  if (year < kFirstYear || year > kLastYear) return QDate(year, month, day).toJulianDay() - EpochJulianDay();
  return DaysFromCivil(year, month, day) - kEpochDays;
}

bool ValidDate(int year, int month, int day) {
  if (year < kFirstYear || year > kLastYear) return QDate::isValid(year, month, day);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table is indexed by month.
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap);
}

// Splits a day count into whole days and milliseconds of the day, rounding to
// the nearest millisecond. For negative values the fraction counts forward
// from midnight of the day, as the date-time convention has it.
void Split(TDateTime value, qint64& days, qint64& ms) {
  // Truncation goes towards zero, so -1.25 gives day -1 and 21600000 ms. -0.25 and 0.25 both mean
  // 06:00 on day 0.
  days = static_cast<qint64>(std::trunc(value));
  ms = std::llround(std::fabs(value - static_cast<double>(days)) * kMsPerDay);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += value < 0 ? -1 : 1;
  }
}

// Takes exactly count ASCII digits, with no sign or blank, and checks the bounds itself. On
// failure out keeps its value.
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

TDateTime Encode(const Parts& p) {
  const qint64 days = DayNumber(p.year, p.month, p.day);
  const double frac =
      ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.msec;
  const double f = frac / kMsPerDay;
  // The fraction is subtracted on days before the epoch: 06:00 on day -1 is -1 - 0.25 = -1.25,
  // which Split takes apart again.
  return days >= 0 ? static_cast<double>(days) + f : static_cast<double>(days) - f;
}

Parts Decode(TDateTime value) {
  qint64 days = 0, ms = 0;
  Split(value, days, ms);
  Parts p;
  if (days >= kFirstDay && days <= kLastDay) {
    CivilFromDays(days + kEpochDays, p.year, p.month, p.day);
  } else {
    const QDate date = QDate::fromJulianDay(EpochJulianDay() + days);
    p.year = date.year();
    p.month = date.month();
    p.day = date.day();
  }
  // Split leaves ms below one day, so the hour is at most 23.
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

std::optional<qint64> ToMilliseconds(TDateTime value) {
  // Written as a negation so that NaN fails too, and done before Split casts to an integer. The
  // day of slack lets in times on the last day, such as kLastDay + 0.5; the exact test follows.
  if (!(value >= static_cast<double>(kFirstDay) - 1 && value <= static_cast<double>(kLastDay) + 1)) return std::nullopt;
  qint64 days = 0, ms = 0;
  Split(value, days, ms);
  if (days < kFirstDay || days > kLastDay) return std::nullopt;
  // An even count of time, unlike the double: -1.25 gives -86400000 + 21600000 = -64800000, so
  // differences are true durations.
  return days * kMsPerDay + ms;
}

std::optional<TDateTime> FromMilliseconds(qint64 ms) {
  // Brings the remainder into 0..86399999 for negative counts as well. -64800000 gives 21600000,
  // and the day is then (-64800000 - 21600000) / 86400000 = -1, an exact division.
  const qint64 msOfDay = (ms % kMsPerDay + kMsPerDay) % kMsPerDay;
  const qint64 days = (ms - msOfDay) / kMsPerDay;
  if (days < kFirstDay || days > kLastDay) return std::nullopt;
  // As Encode gives the same day and time of day.
  const double f = static_cast<double>(msOfDay) / kMsPerDay;
  return days >= 0 ? static_cast<double>(days) + f : static_cast<double>(days) - f;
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

TDateTime DateOf(TDateTime value) {
  // Through Decode rather than by cutting off the fraction, so that the date agrees with the time
  // shown: 0.9999999999 rounds to midnight and yields day 1.
  const Parts p = Decode(value);
  return EncodeDate(p.year, p.month, p.day);
}

// Returns the number of characters written, or 0 with out untouched when the year does not fit.
// out needs room for kIsoMaxChars; no terminating zero is written.
int ToIsoChars(TDateTime value, char* out) {
  const Parts p = Decode(value);
  if (p.year < 0 || p.year > 9999) return 0;  // outside what four digits can show
  auto put = [out](int at, int number, int width) {
    // Digits are set from the right, so a short number gets leading zeros: 3 in width 2 is "03".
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
  // The length has to be passed, since text is not terminated. Years that four digits cannot show
  // fall through to the slower form below.
  if (const int length = ToIsoChars(value, text)) return QByteArray(text, length);
  const Parts p = Decode(value);
  return QStringLiteral("%1-%2-%3 %4:%5:%6")
      .arg(p.year).arg(p.month, 2, 10, QLatin1Char('0')).arg(p.day, 2, 10, QLatin1Char('0'))
      .arg(p.hour, 2, 10, QLatin1Char('0')).arg(p.minute, 2, 10, QLatin1Char('0'))
      .arg(p.second, 2, 10, QLatin1Char('0')).toLatin1();
}

QString ToIso(TDateTime value) { return QString::fromLatin1(ToIsoUtf8(value)); }

namespace {

// Reads 'YYYY-MM-DD[( |T)HH:MM[:SS[.f…]]]' from the start of text into p and
// returns where it stopped, or -1 when the text does not start so. Digits
// of the fraction below the millisecond are read and dropped: a value is
// never moved into the next second, day or month.
qsizetype ReadIso(QByteArrayView text, Parts& p) {
  // p must come in fresh, as parts the text lacks keep their values and the milliseconds are added
  // up. The length is tested before single characters are read.
  if (!Digits(text, 0, 4, p.year) || text.size() < 10 || text[4] != '-' ||
      !Digits(text, 5, 2, p.month) || text[7] != '-' || !Digits(text, 8, 2, p.day))
    return -1;
  qsizetype pos = 10;
  const auto valid = [&] {
    // Reads pos at the time of the call, so each exit below returns its own stopping place. Digits
    // yields no negatives, so upper limits are enough for the time.
    return ValidDate(p.year, p.month, p.day) && p.hour <= 23 && p.minute <= 59 && p.second <= 59 ? pos : -1;
  };
  // What follows the date is left to the caller: "2024-05-01+03" stops at 10.
  if (pos == text.size() || (text[pos] != ' ' && text[pos] != 'T')) return valid();
  if (!Digits(text, pos + 1, 2, p.hour) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
      !Digits(text, pos + 4, 2, p.minute))
    return -1;
  pos += 6;
  if (pos == text.size() || text[pos] != ':') return valid();
  if (!Digits(text, pos + 1, 2, p.second)) return -1;
  pos += 3;
  if (pos == text.size() || text[pos] != '.') return valid();
  const qsizetype first = ++pos;
  int scale = 100;
  // The scale runs 100, 10, 1 and then stays 0, so ".1239" gives 123 ms. A point without digits is
  // refused.
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, scale /= 10)
    if (scale > 0) p.msec += (text[pos] - '0') * scale;
  return pos == first ? -1 : valid();
}

// Reads a zone offset '+HH', '+HH:MM', '+HH:MM:SS' (or '-…', or 'Z') that
// takes the whole rest of text, in seconds east of UTC.
std::optional<int> ReadOffset(QByteArrayView text) {
  if (text == QByteArrayView("Z")) return 0;
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  int hours = 0, minutes = 0, seconds = 0;
  if (!Digits(text, 1, 2, hours)) return std::nullopt;
  qsizetype pos = 3;
  if (pos < text.size() && (text[pos] != ':' || !Digits(text, pos + 1, 2, minutes))) return std::nullopt;
  // Moves on even when the minutes are absent; pos is then past the end, and the tests below are
  // skipped. "+03" is read with pos going 3, 6, 9, while "+05:30" gives 19800.
  pos += 3;
  if (pos < text.size() && (text[pos] != ':' || !Digits(text, pos + 1, 2, seconds))) return std::nullopt;
  pos += 3;
  if (pos < text.size() || hours > 15 || minutes > 59 || seconds > 59) return std::nullopt;
  const int offset = (hours * 60 + minutes) * 60 + seconds;
  return text[0] == '-' ? -offset : offset;
}

}  // namespace

std::optional<TDateTime> ParseIso(QByteArrayView text) {
  Parts p;
  // The whole text must be used up, so a zone offset or a trailing blank is refused here.
  if (ReadIso(text, p) != text.size()) return std::nullopt;
  return Encode(p);
}

std::optional<TDateTime> ParseIsoUtc(QByteArrayView text) {
  Parts p;
  const qsizetype end = ReadIso(text, p);
  if (end < 0) return std::nullopt;
  // An offset is required: an empty rest gives none, and the text is refused.
  const std::optional<int> offset = ReadOffset(text.sliced(end));
  if (!offset) return std::nullopt;
  // Moved to UTC in whole milliseconds of the day count, which stays within
  // the calendar only when the result's year does.
  const qint64 days = DayNumber(p.year, p.month, p.day);
  const qint64 ms = ((p.hour * 60 + p.minute) * 60 + p.second) * 1000LL + p.msec - *offset * 1000LL;
  // Offsets stay below 16 hours, so the result moves by one day at most. 01:30+03:00 gives
  // -5400000 ms, which is 22:30 of the day before.
  const qint64 utcDays = days + (ms < 0 ? -1 : ms >= kMsPerDay ? 1 : 0);
  if (utcDays < kFirstDay || utcDays > kLastDay) return std::nullopt;
  const qint64 utcMs = (ms % kMsPerDay + kMsPerDay) % kMsPerDay;
  // A whole day number decodes to a date at midnight; the time is filled in and Encode then gives
  // the fraction its sign.
  Parts utc = Decode(static_cast<double>(utcDays));
  utc.hour = static_cast<int>(utcMs / 3600000);
  utc.minute = static_cast<int>(utcMs / 60000 % 60);
  utc.second = static_cast<int>(utcMs / 1000 % 60);
  utc.msec = static_cast<int>(utcMs % 1000);
  return Encode(utc);
}

std::optional<TDateTime> ParseIso(const QString& text) {
  const QByteArray utf8 = text.trimmed().toUtf8();
  return ParseIso(QByteArrayView(utf8));
}

// Works by runs of one repeated character: "dd.mm.yyyy hh:nn" gives "05.03.2024 14:07". The letter
// m is always the month and n the minute. There is no way to quote a pattern letter; other
// characters, capitals included, are copied.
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
      case 'm':
        // Month names follow the system's locale, so the result can differ between machines.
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
      // Three digits whatever the length of the run.
      case 'z': number(p.msec, 3); break;
      default: out += QString(run, c); break;
    }
    i += run;
  }
  return out;
}

}  // namespace QorDateTime
