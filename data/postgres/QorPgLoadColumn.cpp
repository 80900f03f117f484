/*
 * Turns one column's PostgreSQL values, in text or binary form, into cells of the QorColumn it was
 * built on. The type's OID picks a decoding once, in the constructor, and each value then goes
 * through AppendText or AppendBinary, which switch on it and add one cell or throw. Both forms are
 * meant to end in the same cell, so some binary numbers are first written out as text and sent
 * through AppendText. A date or number that fits no native cell is kept as the server's text. The
 * last date decoded is remembered for repeats, in a field both forms share, so a column has to be
 * fed in one form throughout.
 */
#include "data/postgres/QorPgLoadColumn.h"

#include "data/store/QorDateTime.h"
#include "data/postgres/QorPgBinary.h"
#include "data/postgres/QorPgTypes.h"
#include "data/qor/TqorError.h"

#include <libpq-fe.h>

#include <QDate>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

using QorPgBinary::FloorDiv;
using QorPgBinary::kMsPerDay;

constexpr int64_t kJulianDay2000 = 2451545;  // 1 January 2000

// The server's ISO text of a date, a year before the first AD as "… BC".
QByteArray DateText(int64_t daysSince2000) {
  // QDate has no year zero, so the year before 1 AD is -1 and dropping the sign gives the server's
  // number: day -730120 becomes 0001-12-31. The " BC" itself is left to the callers, because a
  // timestamp carries it after the time and zone.
  const QDate date = QDate::fromJulianDay(kJulianDay2000 + daysSince2000);
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year() < 0 ? -date.year() : date.year(),
                                   date.month(), date.day());
  return QByteArray(text, length);
}

// The server's text of a time of day: seconds with their fraction, its
// trailing zeros dropped.
QByteArray TimeText(int64_t microseconds) {
  // The hours are not wrapped at a day, so 86400000000 microseconds give 24:00:00.
  char text[32];
  int length = std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(microseconds / 3600000000),
                             static_cast<int>(microseconds / 60000000 % 60), static_cast<int>(microseconds / 1000000 % 60));
  if (int fraction = static_cast<int>(microseconds % 1000000); fraction != 0) {
    // Each zero dropped from the end also narrows the field, which keeps the leading zeros right:
    // 1500 microseconds become 15 in four digits, ".0015".
    int digits = 6;
    while (fraction % 10 == 0) fraction /= 10, --digits;
    length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), ".%0*d", digits, fraction);
  }
  return QByteArray(text, length);
}

// The server's ISO text of a timestamp outside the program's calendar, in
// UTC ("+00") when zoned.
QByteArray TimestampText(int64_t microseconds, bool zoned) {
  // The two extreme values stand for the infinities and are taken out before any calendar
  // arithmetic.
  if (microseconds == std::numeric_limits<int64_t>::max()) return "infinity";
  if (microseconds == std::numeric_limits<int64_t>::min()) return "-infinity";
  // Rounding down keeps the time of day positive before 2000: -1 microsecond is day -1 with
  // 86399999999 left over, 1999-12-31 23:59:59.999999. Plain division would give day 0 and a
  // negative time.
  const int64_t days = FloorDiv(microseconds, kMsPerDay * 1000);
  QByteArray text = DateText(days) + ' ' + TimeText(microseconds - days * kMsPerDay * 1000);
  if (zoned) text += "+00";
  if (QDate::fromJulianDay(kJulianDay2000 + days).year() < 0) text += " BC";
  return text;
}

// The text numeric's output gives for its binary form: base-10000 digits,
// the weight of the first, the sign and the digits after the point.
QByteArray NumericText(QByteArrayView bytes) {
  using QorPgBinary::ReadBig;
  // The header is four 16-bit fields, and they are read only once all eight bytes are known to be
  // there.
  if (bytes.size() < 8) throw TqorError(QStringLiteral("Ошибка чтения: число в неверном виде"));
  const int ndigits = ReadBig<int16_t>(bytes.data());
  const int weight = ReadBig<int16_t>(bytes.data() + 2);
  const uint16_t sign = ReadBig<uint16_t>(bytes.data() + 4);
  const int dscale = ReadBig<uint16_t>(bytes.data() + 6);
  // These signs mark values without digits, so they are answered before the digit count is looked
  // at.
  if (sign == 0xC000) return "NaN";
  if (sign == 0xD000) return "Infinity";
  if (sign == 0xF000) return "-Infinity";
  // This bound is what lets the digit reader below index the bytes without a check of its own
  // against their end.
  if (ndigits < 0 || bytes.size() < 8 + 2 * ndigits)
    throw TqorError(QStringLiteral("Ошибка чтения: число в неверном виде"));
  // Zero groups at either end need not be sent, so a position outside those present reads as 0.
  // 10000 may come as the single digit 1 with weight 1, and the second group is filled in here.
  const auto digit = [&](int at) {
    return at >= 0 && at < ndigits ? ReadBig<int16_t>(bytes.data() + 8 + 2 * at) : 0;
  };
  QByteArray text = sign == 0x4000 ? "-" : "";
  char four[8];
  if (weight < 0) text += '0';
  for (int d = 0; d <= weight; ++d) {
    // Only the leading group goes unpadded; later ones need all four places, or 10005 would come
    // out as 15.
    const int length = std::snprintf(four, sizeof four, d == 0 ? "%d" : "%04d", digit(d));
    text.append(four, length);
  }
  if (dscale > 0) {
    text += '.';
    const qsizetype end = text.size() + dscale;
    // Whole groups are written until the scale is covered, and the surplus is cut off: 1234.5 with
    // scale 1 gets "5000" after the point and keeps "5". With a weight below -1 the index starts
    // negative and yields the zero groups that follow the point.
    for (int d = weight + 1; text.size() < end; ++d) {
      const int length = std::snprintf(four, sizeof four, "%04d", digit(d));
      text.append(four, length);
    }
    text.truncate(end);
  }
  return text;
}

}  // namespace

// Only the address of the cells is kept, so they must outlive this object.
QorPgLoadColumn::QorPgLoadColumn(QorColumn& cells, uint32_t type)
    : cells_(&cells), type_(type), decoding_(DecodingOf(type)) {}

// Numeric shares the decoding of the floats and so ends as a double, with no more precision than
// that. A type not listed is kept as text.
QorPgLoadColumn::Decoding QorPgLoadColumn::DecodingOf(uint32_t type) {
  switch (type) {
    case kPgBool: return Decoding::Bool;
    case kPgBytea: return Decoding::Bytea;
    case kPgInt2:
    case kPgInt4:
    case kPgInt8:
    case kPgOid: return Decoding::Integer;
    case kPgFloat4:
    case kPgFloat8:
    case kPgNumeric: return Decoding::Float;
    case kPgDate: return Decoding::Date;
    case kPgTime: return Decoding::Time;
    case kPgTimestamp: return Decoding::Timestamp;
    case kPgTimestampTz: return Decoding::TimestampTz;
    default: return Decoding::Text;
  }
}

// Follows the same choice as the decoding, so that the field type and the cells agree; booleans
// count as text because they are stored as words.
TqorFieldType QorPgLoadColumn::FieldTypeOf(uint32_t type) {
  switch (DecodingOf(type)) {
    case Decoding::Integer: return TqorFieldType::Integer;
    case Decoding::Float: return TqorFieldType::Float;
    case Decoding::Date:
    case Decoding::Time:
    case Decoding::Timestamp:
    case Decoding::TimestampTz: return TqorFieldType::DateTime;
    case Decoding::Text:
    case Decoding::Bool:
    case Decoding::Bytea: break;
  }
  return TqorFieldType::Text;
}

// An unlisted type must come in text form: AppendBinary would store its raw bytes as if they were
// text.
bool QorPgLoadColumn::ReadsBinary(uint32_t type) {
  switch (type) {
    case kPgText:
    case kPgVarchar:
    case kPgBpchar:
    case kPgName: return true;  // their binary form is their text
    default: return DecodingOf(type) != Decoding::Text;
  }
}

// ---- The text form --------------------------------------------------------------

void QorPgLoadColumn::AppendText(QByteArrayView text) {
  QorColumn& cells = *cells_;
  switch (decoding_) {
    case Decoding::Integer: {
      qint64 number = 0;
      const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
      // The number must take up the whole text. Anything left over, or a value out of range, falls
      // through to the end and is stored as text rather than cut short or lost.
      if (error == std::errc() && end == text.end()) return cells.AppendInteger(number);
      break;
    }
    case Decoding::Float: {
      double number = 0;
      const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
      if (error == std::errc() && end == text.end()) return cells.AppendReal(number);
      break;
    }
    case Decoding::Bool:
      return cells.AppendText(text == QByteArrayView("t") ? QByteArrayView("true") : QByteArrayView("false"));
    case Decoding::Bytea: {
      // PQunescapeBytea reads up to a terminating zero, which a view does not promise, hence the
      // copy. The result may hold zeros itself, so its length comes back separately, and its
      // memory belongs to libpq.
      const QByteArray terminated = text.toByteArray();
      size_t length = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(terminated.constData()), &length);
      if (bytes == nullptr) throw std::bad_alloc();
      cells.AppendBlob(QByteArrayView(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length)));
      PQfreemem(bytes);
      return;
    }
    case Decoding::Date:
    case Decoding::Time:
    case Decoding::Timestamp:
    case Decoding::TimestampTz: return AppendDateTime(text);
    case Decoding::Text: break;
  }
  cells.AppendText(text);
}

void QorPgLoadColumn::AppendDateTime(QByteArrayView text) {
  // Neighbouring rows often repeat a date, and comparing bytes is cheaper than parsing. The test
  // for empty keeps an empty text from matching before anything has been remembered.
  if (!lastDateText_.isEmpty() && text == QByteArrayView(lastDateText_)) return cells_->AppendReal(lastDate_);
  std::optional<QorDateTime::TDateTime> value;
  if (decoding_ == Decoding::TimestampTz) {
    value = QorDateTime::ParseIsoUtc(text);
  } else if (decoding_ == Decoding::Time) {
    // A time of day stands on the first day of the date-time count.
    QByteArray dated = "1899-12-30 ";
    dated.append(text.data(), text.size());
    value = QorDateTime::ParseIso(QByteArrayView(dated));
  } else {
    value = QorDateTime::ParseIso(text);
  }
  if (!value) return cells_->AppendText(text);  // 'infinity', an era before Christ, a year of five digits
  // Only a text that parsed is remembered, together with its value; a failed one returned above
  // and left the earlier pair intact.
  lastDateText_.resize(text.size());  // keeps its storage from row to row
  std::memcpy(lastDateText_.data(), text.data(), static_cast<size_t>(text.size()));
  lastDate_ = *value;
  cells_->AppendReal(*value);
}

// ---- The binary form ------------------------------------------------------------

void QorPgLoadColumn::AppendBinary(QByteArrayView bytes) {
  switch (decoding_) {
    case Decoding::Text: return cells_->AppendText(bytes);
    case Decoding::Bool: return cells_->AppendText(bytes == QByteArrayView("\1", 1) ? "true" : "false");
    case Decoding::Bytea: return cells_->AppendBlob(bytes);
    case Decoding::Integer:
    case Decoding::Float: return AppendBinaryNumber(bytes);
    case Decoding::Date:
    case Decoding::Time:
    case Decoding::Timestamp:
    case Decoding::TimestampTz: return AppendBinaryDateTime(bytes);
  }
}

void QorPgLoadColumn::AppendBinaryNumber(QByteArrayView bytes) {
  using QorPgBinary::ReadBig;
  const char* at = bytes.data();
  const qsizetype size = bytes.size();
  // Each width is checked before its bytes are read. A wrong one leaves the switch and throws,
  // unlike the text form, which keeps an unreadable number as text.
  switch (type_) {
    case kPgInt2:
      if (size == 2) return cells_->AppendInteger(ReadBig<int16_t>(at));
      break;
    case kPgInt4:
      if (size == 4) return cells_->AppendInteger(ReadBig<int32_t>(at));
      break;
    case kPgOid:
      // Read unsigned, so that OIDs above 2147483647 do not turn negative.
      if (size == 4) return cells_->AppendInteger(ReadBig<uint32_t>(at));
      break;
    case kPgInt8:
      if (size == 8) return cells_->AppendInteger(ReadBig<int64_t>(at));
      break;
    case kPgFloat8:
      if (size == 8) return cells_->AppendReal(QorPgBinary::ReadDouble(at));
      break;
    case kPgFloat4:
      if (size == 4) {
        // As its shortest text reads as a double, which is what the text
        // form gives: 0.1 rather than the float's 0.100000001490116.
        const float value = QorPgBinary::ReadFloat(at);
        char text[32];
        // to_chars writes no terminating zero, so the length is taken from where it stopped.
        const auto written = std::to_chars(text, text + sizeof text, value);
        return AppendText(QByteArrayView(text, written.ptr - text));
      }
      break;
    // A numeric too large for a double thus stays as its full text, as in the text form.
    case kPgNumeric: return AppendText(NumericText(bytes));
    default: break;
  }
  throw TqorError(QStringLiteral("Ошибка чтения: число из %1 байт в неверном виде").arg(size));
}

void QorPgLoadColumn::AppendBinaryDateTime(QByteArrayView bytes) {
  using QorPgBinary::ReadBig;
  const qsizetype expected = decoding_ == Decoding::Date ? 4 : 8;
  if (bytes.size() != expected)
    throw TqorError(QStringLiteral("Ошибка чтения: дата из %1 байт в неверном виде").arg(bytes.size()));
  switch (decoding_) {
    case Decoding::Date: {
      const int32_t days = ReadBig<int32_t>(bytes.data());
      if (days == std::numeric_limits<int32_t>::max()) return cells_->AppendText("infinity");
      if (days == std::numeric_limits<int32_t>::min()) return cells_->AppendText("-infinity");
      // The count from 2000 is moved to the program's own first day. An empty result means a date
      // outside its calendar, which is written as text instead.
      if (const auto value = QorDateTime::FromMilliseconds((days + QorPgBinary::kDaysTo2000) * kMsPerDay))
        return cells_->AppendReal(*value);
      const bool beforeChrist = QDate::fromJulianDay(kJulianDay2000 + days).year() < 0;
      return cells_->AppendText(beforeChrist ? DateText(days) + " BC" : DateText(days));
    }
    case Decoding::Time: {
      const int64_t microseconds = ReadBig<int64_t>(bytes.data());
      // Microseconds are cut to whole milliseconds, 1500 becoming 1. The result is dereferenced
      // untested, so this range must stay within what FromMilliseconds accepts.
      if (microseconds >= 0 && microseconds < kMsPerDay * 1000)
        return cells_->AppendReal(*QorDateTime::FromMilliseconds(microseconds / 1000));
      return cells_->AppendText(TimeText(microseconds));  // 24:00:00
    }
    default: {
      const int64_t microseconds = ReadBig<int64_t>(bytes.data());
      // Rounded down, so that -1 microsecond falls in the millisecond before 2000 and not in its
      // first one.
      const int64_t ms = FloorDiv(microseconds, 1000) + QorPgBinary::kMsTo2000;
      const bool infinite =
          microseconds == std::numeric_limits<int64_t>::max() || microseconds == std::numeric_limits<int64_t>::min();
      if (!infinite) {
        // Every number, 0 included, can be a real instant, so a separate flag tells whether one
        // has been remembered.
        if (lastInstantKnown_ && microseconds == lastInstant_) return cells_->AppendReal(lastDate_);
        if (const auto value = QorDateTime::FromMilliseconds(ms)) {
          lastInstantKnown_ = true;
          lastInstant_ = microseconds;
          lastDate_ = *value;
          return cells_->AppendReal(*value);
        }
      }
      // Reached by the infinities and by instants outside the program's calendar; neither is
      // remembered.
      return cells_->AppendText(TimestampText(microseconds, decoding_ == Decoding::TimestampTz));
    }
  }
}
