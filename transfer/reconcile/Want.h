#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <type_traits>

class QLocale;
class QorColumn;

// What one cell of a new table must hold after a correct migration, and the
// test of a cell read back from the table. NULL, an empty text and 0 are
// three different values; amounts compare exactly, date-times as instants
// to the millisecond.
// A Want is copied as its bytes: rows of them are queued by the thousand.
class Want {
 public:
  enum class Kind : uint8_t { Null, Text, Integer, Real, Instant, Nothing, AnyText };

  static Want Null() { return Want(Kind::Null); }
  // The bytes must outlive the Want.
  static Want Text(QByteArrayView utf8);
  static Want Integer(qint64 value);
  static Want Real(double value);
  // A date-time as a day count since 30 December 1899.
  static Want Instant(double days);
  // No value can be right: a cell that refers to a row which is not there.
  // The text shown must outlive the Want.
  static Want Nothing(const QString& shown);
  // Some text that is not empty, whatever it is: a key the migration makes.
  // The text shown must outlive the Want.
  static Want AnyText(const QString& shown);
  // A date-time, or NULL when there is none.
  static Want InstantOrNull(const double* days) { return days != nullptr ? Instant(*days) : Null(); }

  Kind What() const { return kind_; }
  // Reals compare to the given number of significant digits: all of them
  // where the engine gives them back exactly.
  bool Matches(const QorColumn& column, uint32_t row, int realDigits = 17) const;
  // The value as the user reads it: texts in «», NULL, money in the Russian
  // form, date-times as dd.MM.yyyy hh:mm:ss.
  QString Shown() const;
  // A cell of a table the same way, read as this Want's kind.
  QString ShownCell(const QorColumn& column, uint32_t row) const;

 private:
  explicit Want(Kind kind) : kind_(kind) {}

  Kind kind_;
  QByteArrayView text_;
  qint64 integer_ = 0;
  double real_ = 0;
  const QString* shown_ = nullptr;  // of Nothing and AnyText
};

static_assert(std::is_trivially_copyable_v<Want>, "Wants are queued as plain bytes");

// Shared forms of the reconciliation's texts.
namespace Shown {
// The Russian locale the texts are written in.
const QLocale& Russian();
// An amount: whole kopecks with two decimals and groups of digits, any other
// value with every digit it has.
QString Amount(double value);
QString Instant(double days);
QString Text(QByteArrayView utf8);
}  // namespace Shown
