#pragma once

#include <QByteArrayView>
#include <QDate>
#include <QString>
#include <QTime>

#include <optional>

// Date-times are plain day counts since 30 December 1899 with the time of day
// as the fraction. No time zone is involved anywhere.
namespace QorDateTime {

using TDateTime = double;

struct Parts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, msec = 0;
};

TDateTime Encode(const Parts& parts);
Parts Decode(TDateTime value);

TDateTime EncodeDate(int year, int month, int day);
// A date and time of day as they are written, whatever zone Qt attached.
TDateTime FromDateAndTime(const QDate& date, const QTime& time);
// The whole days of a date-time (the date without the time of day).
TDateTime DateOf(TDateTime value);

// ISO-8601 text 'YYYY-MM-DD HH:MM:SS' with '.zzz' only when the milliseconds
// are not 0. This is also the text form of a date-time field.
QString ToIso(TDateTime value);
QByteArray ToIsoUtf8(TDateTime value);
// The same text written into out, which holds kIsoMaxChars bytes; returns
// its length, or 0 for a year outside 0..9999 (ToIsoUtf8 writes those).
constexpr int kIsoMaxChars = 23;
int ToIsoChars(TDateTime value, char* out);

// Accepts 'YYYY-MM-DD', 'YYYY-MM-DD HH:MM', 'YYYY-MM-DD HH:MM:SS', the 'T'
// separator and any number of fractional second digits, of which those
// below the millisecond are cut off (never rounded up). Nothing else: a
// year of other than four digits, an era or a zone makes it refuse.
std::optional<TDateTime> ParseIso(QByteArrayView text);
std::optional<TDateTime> ParseIso(const QString& text);
// The same followed by a zone offset ('+03', '-05:30', '+02:30:17', 'Z'),
// given in UTC; refused when the result lies outside the years 1..9999.
std::optional<TDateTime> ParseIsoUtc(QByteArrayView text);

// The instant a date-time names, as Decode gives its parts, in whole
// milliseconds since midnight of 30 December 1899, and back. Both refuse
// what lies outside the years 1..9999 (and a value that is not a number).
std::optional<qint64> ToMilliseconds(TDateTime value);
std::optional<TDateTime> FromMilliseconds(qint64 ms);

// Formatting with the patterns the system uses: "yyyymm", "hh:nn:ss" and
// "d mmmm yyyy hh:nn:ss" (full month name of the system locale).
QString Format(const QString& pattern, TDateTime value);

}  // namespace QorDateTime
