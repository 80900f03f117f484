/*
 * Tests table cells against expected values and words both for the user. Each factory fills only
 * the member its kind reads. Matches and ShownCell read a cell through the same helpers, which
 * convert by the cell's storage, so a message shows the cell as the comparison saw it. The
 * functions in Shown do the formatting and know nothing of tables.
 */
#include "transfer/reconcile/Want.h"

#include "data/store/QorColumn.h"
#include "data/store/QorDateTime.h"
#include "transfer/reconcile/KeyIndex.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Shown {

const QLocale& Russian() {
  static const QLocale locale(QLocale::Russian, QLocale::Russia);
  return locale;
}

}  // namespace Shown

namespace {

using Shown::Russian;

std::optional<qint64> Milliseconds(double days) { return QorDateTime::ToMilliseconds(days); }

// Compares by millisecond count, so day counts that differ only in their last bits can still be
// equal. If either has no such count, the doubles themselves must be equal.
bool SameInstant(double a, double b) {
  const std::optional<qint64> x = Milliseconds(a), y = Milliseconds(b);
  if (x && y) return *x == *y;
  return a == b;
}

// The bytes of a cell as its text form gives them, without a copy for texts.
QByteArrayView CellText(const QorColumn& column, uint32_t row, QByteArray& scratch) {
  // The view points into the column or into scratch, so scratch must live as long as the view is
  // used.
  if (column.CellStorage() == QorColumn::Storage::Text) return column.TextAt(row);
  scratch = column.TextFormAt(row);
  return scratch;
}

// Gives none for a text that is not a number as a whole, an empty one included. The conversion
// follows the C locale whatever the system's: "12.5" is read, "12,5" is not.
std::optional<double> CellNumber(const QorColumn& column, uint32_t row) {
  switch (column.CellStorage()) {
    case QorColumn::Storage::Integer: return static_cast<double>(column.IntegerAt(row));
    case QorColumn::Storage::Real: return column.RealAt(row);
    case QorColumn::Storage::Text: break;
  }
  bool ok = false;
  const double value = column.TextAt(row).toByteArray().toDouble(&ok);
  return ok ? std::optional<double>(value) : std::nullopt;
}

// A cell stored as a number is already a day count; only texts are parsed as dates.
std::optional<double> CellInstant(const QorColumn& column, uint32_t row) {
  if (column.CellStorage() != QorColumn::Storage::Text) return CellNumber(column, row);
  return QorDateTime::ParseIso(column.TextAt(row));
}

}  // namespace

Want Want::Text(QByteArrayView utf8) {
  Want want(Kind::Text);
  want.text_ = utf8;
  return want;
}

Want Want::Integer(qint64 value) {
  Want want(Kind::Integer);
  want.integer_ = value;
  return want;
}

Want Want::Real(double value) {
  Want want(Kind::Real);
  want.real_ = value;
  return want;
}

Want Want::Instant(double days) {
  Want want(Kind::Instant);
  want.real_ = days;
  return want;
}

// Keeps the address of the text, so a temporary passed here would be gone by the time Shown reads
// it.
Want Want::Nothing(const QString& shown) {
  Want want(Kind::Nothing);
  want.shown_ = &shown;
  return want;
}

Want Want::AnyText(const QString& shown) {
  Want want(Kind::AnyText);
  want.shown_ = &shown;
  return want;
}

bool Want::Matches(const QorColumn& column, uint32_t row, int realDigits) const {
  // Tested before NULL, so that not even a NULL cell satisfies Nothing. After the next line the
  // cell is known to hold a value, which is why Null gives false in the switch.
  if (kind_ == Kind::Nothing) return false;
  if (column.IsNull(row)) return kind_ == Kind::Null;
  switch (kind_) {
    case Kind::Null:
    case Kind::Nothing: return false;
    case Kind::AnyText: {
      QByteArray scratch;
      return !CellText(column, row, scratch).isEmpty();
    }
    case Kind::Text: {
      QByteArray scratch;
      return SameBytes(CellText(column, row, scratch), text_);
    }
    case Kind::Integer:
      // Integer cells compare as 64-bit values. Other storage goes through double, which is exact
      // only up to 2^53; a text "12.0" matches 12, and an unreadable cell matches nothing.
      if (column.CellStorage() == QorColumn::Storage::Integer) return column.IntegerAt(row) == integer_;
      return CellNumber(column, row) == std::optional<double>(static_cast<double>(integer_));
    case Kind::Real: {
      const std::optional<double> value = CellNumber(column, row);
      if (!value) return false;
      // Equality is tried first at any precision, which also lets equal infinities match: their
      // difference is NaN and would fail the tolerance. With 15 digits the tolerance is 10^-13 of
      // the larger magnitude, so 1000000 may be off by 0.0000001.
      if (*value == real_ || realDigits >= 17) return *value == real_;
      // Both sides went through texts of that many digits on their way, so
      // they may differ in the digits after them, far below a kopeck.
      return std::fabs(*value - real_) <= std::pow(10.0, 2 - realDigits) * std::max(std::fabs(*value), std::fabs(real_));
    }
    case Kind::Instant: {
      const std::optional<double> instant = CellInstant(column, row);
      return instant && SameInstant(*instant, real_);
    }
  }
  return false;
}

QString Want::Shown() const {
  switch (kind_) {
    case Kind::Null: return QStringLiteral("NULL");
    case Kind::Text: return Shown::Text(text_);
    case Kind::Integer: return QString::number(integer_);
    case Kind::Real: return Shown::Amount(real_);
    case Kind::Instant: return Shown::Instant(real_);
    case Kind::Nothing:
    case Kind::AnyText: return *shown_;
  }
  return QString();
}

QString Want::ShownCell(const QorColumn& column, uint32_t row) const {
  if (column.IsNull(row)) return QStringLiteral("NULL");
  QByteArray scratch;
  // A Null Want says nothing of how to read the value found instead, so the column's type or
  // storage decides. The 0 given to the helper Want is not used, only its kind. An integer 0 shows
  // as 0, an empty text as «».
  if (kind_ == Kind::Null) {
    // As the column holds it.
    if (column.Type() == TqorFieldType::DateTime) return Want::Instant(0).ShownCell(column, row);
    if (column.Type() == TqorFieldType::Float) return Want::Real(0).ShownCell(column, row);
    if (column.CellStorage() == QorColumn::Storage::Integer) return QString::number(column.IntegerAt(row));
  }
  // A cell that cannot be read as the wanted kind leaves the switch and is shown as its text, so a
  // text "12,5" where a Real is wanted appears as «12,5».
  switch (kind_) {
    case Kind::Integer:
      if (column.CellStorage() == QorColumn::Storage::Integer) return QString::number(column.IntegerAt(row));
      break;
    case Kind::Real:
      if (const std::optional<double> value = CellNumber(column, row)) return Shown::Amount(*value);
      break;
    case Kind::Instant:
      if (const std::optional<double> value = CellInstant(column, row)) return Shown::Instant(*value);
      break;
    case Kind::Null:
    case Kind::Text:
    case Kind::Nothing:
    case Kind::AnyText: break;
  }
  return Shown::Text(CellText(column, row, scratch));
}

namespace Shown {

QString Amount(double value) {
  // Whole kopecks, as far as a double says so, with two decimals; any other
  // value with the fewest digits that give it back exactly.
  const double cents = value * 100;
  // A tolerance is needed because 0.29 * 100 gives 28.999999999999996, which still has to show as
  // 0,29. For 0.125 the product is 12.5, half a kopeck off, so it shows as 0,125.
  if (std::isfinite(value) && std::fabs(cents - std::round(cents)) <= 1e-9 * std::max(1.0, std::fabs(cents)) &&
      std::fabs(value) < 1e13)
    return Russian().toString(value, 'f', 2);
  return Russian().toString(value, 'f', QLocale::FloatingPointShortest);
}

QString Instant(double days) {
  // A day count with no millisecond form is shown as a plain number; 17 significant digits tell
  // any two doubles apart.
  if (!Milliseconds(days)) return Russian().toString(days, 'g', 17);
  const QorDateTime::Parts parts = QorDateTime::Decode(days);
  QString text = QStringLiteral("%1.%2.%3 %4:%5:%6")
                     .arg(parts.day, 2, 10, QLatin1Char('0'))
                     .arg(parts.month, 2, 10, QLatin1Char('0'))
                     .arg(parts.year, 4, 10, QLatin1Char('0'))
                     .arg(parts.hour, 2, 10, QLatin1Char('0'))
                     .arg(parts.minute, 2, 10, QLatin1Char('0'))
                     .arg(parts.second, 2, 10, QLatin1Char('0'));
  // Shown only when not zero, padded to three digits: 7 gives ".007".
  if (parts.msec != 0) text += QStringLiteral(".%1").arg(parts.msec, 3, 10, QLatin1Char('0'));
  return text;
}

// The quotes keep an empty text visible and a text "0" distinct from the number 0.
QString Text(QByteArrayView utf8) { return QStringLiteral("«%1»").arg(DecodeUtf8(utf8)); }

}  // namespace Shown
