/*
 * Reads and writes the cell of one column in a table's current row, converting between the asked
 * form (text, integer, float, date-time) and the column's storage. Reads take their row from
 * CellRow or ValueRow, which turn a null into "no row" and an unreadable cell into an exception.
 * Writes check and convert the value, then take their row from RowToWrite, which lets the table
 * save the old cell and mark the column before the cell changes. A field holds no data, just a
 * table pointer and a column number, so the table must outlive it.
 */
#include "data/qor/TqorField.h"

#include "data/qor/TqorError.h"
#include "data/qor/TqorTable.h"


#include <algorithm>
#include <utility>
#include <cmath>
#include <limits>
#include <optional>

namespace {

using Unreadable = QorColumn::Unreadable;

// UTF-8 as a QString with every character it has. QString::fromUtf8 drops
// a leading byte-order mark, which is a character of the text all the same.
QString Shortened(const QString& text) { return text.size() > 40 ? text.left(40) + QStringLiteral("…") : text; }

// The first bytes in hex, "C0 E1 E2 …".
QString HexBytes(QByteArrayView bytes) {
  // Twenty bytes show as sixteen hex pairs and an ellipsis. The std::min below matters for short
  // cells: first() must not be asked for more bytes than the view has.
  constexpr qsizetype kShown = 16;
  QString hex = QString::fromLatin1(bytes.first(std::min(bytes.size(), kShown)).toByteArray().toHex(' ').toUpper());
  if (bytes.size() > kShown) hex += QStringLiteral(" …");
  return hex;
}

// What is wrong with an unreadable cell, with its bytes when they are shown.
QString WhatIsWrong(Unreadable why, QByteArrayView bytes, bool showBytes) {
  // For binary data showBytes is ignored: the message has no place for bytes.
  if (why == Unreadable::Blob) return QStringLiteral("двоичные данные (BLOB) вместо текста");
  const QString shown = showBytes ? QStringLiteral(" (байты %1)").arg(HexBytes(bytes)) : QString();
  return QStringLiteral(
             "текст не в кодировке UTF-8%1; возможно, тексты базы данных хранятся в однобайтовой кодировке "
             "(например, windows-1251): переведите их в UTF-8 и повторите перенос")
      .arg(shown);
}

// Blanks around the number are accepted, so " 42 " gives 42. Empty text, "12.0" and numbers beyond
// 64 bits give nullopt, which the callers turn into their own error.
std::optional<qint64> ParseInteger(const QString& text) {
  bool ok = false;
  const qint64 value = text.trimmed().toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> ParseFloat(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);  // C locale: '.' as decimal point
  return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Guards the casts to qint64, which are undefined for a double out of range. The bounds lie a
// little inside the real limits of about 9.223e18, because the largest qint64 has no exact double
// and would round up to a value that no longer fits.
bool FitsInteger(double value) {
  return std::isfinite(value) && value == std::trunc(value) && value >= -9.2e18 && value <= 9.2e18;
}

}  // namespace

// The steps every read and write of a cell takes, a few times per cell of a
// pass over a million records: inlined into each reader and writer here, and
// the table's current row read from its header.
[[gnu::always_inline]] inline void TqorField::RequireColumn() const {
  // The message is built at the moment of use, so it names the update table set by then.
  if (column_ < 0) throw TqorError(table_->NoSuchField(missing_));
}

[[gnu::always_inline]] inline const QorColumn& TqorField::Cells() const {
  // table_ points to a non-const table even inside a const method; std::as_const is what selects
  // the read access to the column.
  RequireColumn();
  return std::as_const(table_->rows_).Column(column_);
}

[[gnu::always_inline]] inline QorColumn& TqorField::WritableCells() const {
  RequireColumn();
  return table_->rows_.Column(column_);
}

QString TqorField::FieldName() const { return Cells().Name(); }

TqorFieldType TqorField::DataType() const { return Cells().Type(); }

QString TqorField::Describe(const QString& value) const {
  return QStringLiteral("значение \"%1\" поля %2").arg(Shortened(value), FieldName());
}

int TqorField::KeyColumn() const {
  // The name is looked up anew on each call, so a key field changed while the table is open is
  // respected. A key name the query lacks falls back to column 0 too, but just for messages:
  // RowToWrite does its own lookup without this fallback.
  const QString& name = table_->KeyFieldName();
  const int column = name.isEmpty() ? -1 : table_->ResolveColumn(name);
  return column >= 0 ? column : 0;  // without a key field, the row's first column tells the record
}

QString TqorField::KeyOf(uint32_t row) const {
  // The cell is read directly instead of through AsString: ValueRow builds its error with this
  // method, so an unreadable key would send the two calling each other without end.
  const QorColumn& keys = std::as_const(table_->rows_).Column(KeyColumn());
  if (keys.UnreadableAt(row) != Unreadable::No)
    return QStringLiteral("с нечитаемым ключом (байты %1)").arg(HexBytes(keys.TextAt(row)));
  const QString key = keys.IsNull(row) ? QString() : DecodeUtf8(keys.TextFormAt(row));
  return QStringLiteral("с ключом \"%1\"").arg(Shortened(key));
}

QString TqorField::WhereIn(uint32_t row) const {
  return QStringLiteral("поле %1 записи %2").arg(FieldName(), KeyOf(row));
}

[[gnu::always_inline]] inline std::optional<uint32_t> TqorField::CellRow() const {
  // Checked first so that a missing field throws even when the table has no current row; otherwise
  // it would quietly read as null.
  RequireColumn();
  uint32_t row = 0;
  if (!table_->ReadableRow(row) || Cells().IsNull(row)) return std::nullopt;
  return row;
}

[[gnu::always_inline]] inline std::optional<uint32_t> TqorField::ValueRow() const {
  const auto row = CellRow();
  if (!row) return row;
  const QorColumn& cells = Cells();
  // This test stands here and not in CellRow, so IsNull can answer false for an unreadable cell
  // without throwing.
  const Unreadable why = cells.UnreadableAt(*row);
  if (why != Unreadable::No)
    throw TqorValueError(WhereIn(*row) + QStringLiteral(": ") + WhatIsWrong(why, cells.TextAt(*row), true));
  return row;
}

uint32_t TqorField::RowToWrite() const {
  const TqorTable& table = *table_;
  // An appended row has no loaded key to be found by, so the check applies in edit state alone.
  if (table.state_ == TqorTable::State::Edit && !table.keyFieldName_.isEmpty()) {
    // The record is found again by its loaded key when it is saved.
    const int key = table.ResolveColumn(table.keyFieldName_);
    // With a key field that the query does not return there is nothing to check, and the write
    // goes on.
    const QorColumn* keys = key >= 0 ? &std::as_const(table.rows_).Column(key) : nullptr;
    const Unreadable why = keys != nullptr ? keys->UnreadableAt(table.editRow_) : Unreadable::No;
    if (why != Unreadable::No)
      throw TqorError(QStringLiteral("запись %1 нельзя изменить: ее ключ (поле %2) — %3")
                          .arg(KeyOf(table.editRow_), keys->Name(), WhatIsWrong(why, QByteArrayView(), false)));
  }
  // Has to run before the cell is changed: WritableRow takes the snapshot that Cancel restores.
  // The setters get this by calling RowToWrite ahead of the column's Set call or as its argument.
  return table_->WritableRow(column_);
}

bool TqorField::IsNull() const { return !CellRow().has_value(); }

QString TqorField::AsString() const {
  const auto cell = ValueRow();
  if (!cell) return QString();
  const uint32_t row = *cell;
  const QorColumn& cells = Cells();
  if (cells.CellStorage() == QorColumn::Storage::Text) return DecodeUtf8(cells.TextAt(row));
  return QString::fromLatin1(cells.TextFormAt(row));
}

QByteArrayView TqorField::Utf8(QByteArray& scratch) const {
  const auto cell = ValueRow();
  // Scratch is left as it was for a null, and also for stored text below.
  if (!cell) return QByteArrayView();
  const QorColumn& cells = Cells();
  if (cells.CellStorage() == QorColumn::Storage::Text) return cells.TextAt(*cell);
  // The form of a number does not exist in the table, so the caller's buffer keeps it alive after
  // the return.
  scratch = cells.TextFormAt(*cell);
  return scratch;
}

qint64 TqorField::AsInteger() const {
  const auto cell = ValueRow();
  if (!cell) return 0;
  const uint32_t row = *cell;
  const QorColumn& cells = Cells();
  switch (cells.CellStorage()) {
    case QorColumn::Storage::Integer: return cells.IntegerAt(row);
    case QorColumn::Storage::Real: {
      // Halves round away from zero: 2.5 reads as 3 and -2.5 as -3. After rounding, the test below
      // can fail just for values out of range or not finite.
      const double value = std::round(cells.RealAt(row));
      if (!FitsInteger(value))
        throw TqorValueError(Describe(QString::fromLatin1(cells.TextFormAt(row))) + QStringLiteral(" не является целым числом"));
      return static_cast<qint64>(value);
    }
    case QorColumn::Storage::Text: break;
  }
  // Text is not rounded: a stored "2.5" throws here, though the real number 2.5 reads as 3.
  const QString text = DecodeUtf8(cells.TextAt(row));
  if (const auto value = ParseInteger(text)) return *value;
  throw TqorValueError(Describe(text) + QStringLiteral(" не является целым числом"));
}

double TqorField::AsFloat() const {
  const auto cell = ValueRow();
  if (!cell) return 0.0;
  const uint32_t row = *cell;
  const QorColumn& cells = Cells();
  switch (cells.CellStorage()) {
    // Integers beyond 2^53 may lose their last digits: 9007199254740993 becomes 9007199254740992.
    case QorColumn::Storage::Integer: return static_cast<double>(cells.IntegerAt(row));
    case QorColumn::Storage::Real: return cells.RealAt(row);
    case QorColumn::Storage::Text: break;
  }
  const QString text = DecodeUtf8(cells.TextAt(row));
  if (const auto value = ParseFloat(text)) return *value;
  throw TqorValueError(Describe(text) + QStringLiteral(" не является числом"));
}

QorDateTime::TDateTime TqorField::AsDateTime() const {
  const auto cell = ValueRow();
  // A null and a stored zero look the same to the caller; IsNull tells them apart.
  if (!cell) return 0.0;
  const uint32_t row = *cell;
  const QorColumn& cells = Cells();
  switch (cells.CellStorage()) {
    // A number is taken as the date-time value itself, so 45000 reads as 45000.0; text alone is
    // parsed.
    case QorColumn::Storage::Integer: return static_cast<double>(cells.IntegerAt(row));
    case QorColumn::Storage::Real: return cells.RealAt(row);
    case QorColumn::Storage::Text: break;
  }
  if (const auto value = QorDateTime::ParseIso(cells.TextAt(row))) return *value;
  throw TqorValueError(Describe(DecodeUtf8(cells.TextAt(row))) + QStringLiteral(" не является датой"));
}

void TqorField::SetAsString(const QString& value) const {
  const TqorFieldType type = DataType();
  // Text is stored as given, blanks included, and an empty string goes to SetText, not to Clear.
  if (type == TqorFieldType::Text) {
    const QByteArray utf8 = value.toUtf8();
    WritableCells().SetText(RowToWrite(), utf8);
    return;
  }
  // In the other types a blank means null; without this line "  " would fail to parse and throw.
  if (value.trimmed().isEmpty()) return Clear();
  switch (type) {
    case TqorFieldType::Integer:
      // Parsing comes before the row is asked for, so a refused text leaves neither a backup nor
      // an assigned mark behind.
      if (const auto number = ParseInteger(value)) return SetAsInteger(*number);
      throw TqorError(Describe(value) + QStringLiteral(": нужно целое число"));
    case TqorFieldType::Float:
      if (const auto number = ParseFloat(value)) return SetAsFloat(*number);
      throw TqorError(Describe(value) + QStringLiteral(": нужно число"));
    case TqorFieldType::DateTime:
      if (const auto date = QorDateTime::ParseIso(value)) return SetAsDateTime(*date);
      throw TqorError(Describe(value) + QStringLiteral(": нужна дата"));
    case TqorFieldType::Text: break;
  }
}

void TqorField::SetAsString(QLatin1StringView ascii) const {
  // Below 0x80 Latin-1 and UTF-8 have the same bytes; above it one Latin-1 byte takes two in
  // UTF-8, so such text goes through QString. The cast is needed because a signed char would make
  // 0xE9 negative and pass the test.
  const bool plain = std::all_of(ascii.begin(), ascii.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (DataType() != TqorFieldType::Text || !plain) return SetAsString(QString(ascii));
  WritableCells().SetText(RowToWrite(), QByteArrayView(ascii.data(), ascii.size()));
}

void TqorField::SetAsStringFrom(const TqorField& source) const {
  // Within one table the source's view could point into the very rows being written, so the text
  // is first copied out as a QString.
  if (DataType() != TqorFieldType::Text || source.table_ == table_) return SetAsString(source.AsString());
  QByteArray scratch;
  const QByteArrayView text = source.Utf8(scratch);  // throws for an unreadable source
  WritableCells().SetText(RowToWrite(), text);
}

void TqorField::SetAsInteger(qint64 value) const {
  QorColumn& cells = WritableCells();
  const uint32_t row = RowToWrite();
  switch (DataType()) {
    case TqorFieldType::Text: return cells.SetText(row, QByteArray::number(value));
    case TqorFieldType::Integer: return cells.SetInteger(row, value);
    // A whole number becomes a double here, exact up to 2^53.
    case TqorFieldType::Float:
    case TqorFieldType::DateTime: return cells.SetReal(row, static_cast<double>(value));
  }
}

void TqorField::SetAsFloat(double value) const {
  if (!std::isfinite(value))
    throw TqorError(QStringLiteral("Поле %1 не может хранить значение %2").arg(FieldName()).arg(value));
  const TqorFieldType type = DataType();
  // Nothing is rounded on writing: 3.0 is stored as 3, while 3.5 throws, unlike AsInteger, which
  // rounds what it reads.
  if (type == TqorFieldType::Integer && !FitsInteger(value))
    throw TqorError(QStringLiteral("Поле %1 хранит целые числа, а не %2").arg(FieldName(), QString::fromLatin1(FloatText(value))));
  QorColumn& cells = WritableCells();
  const uint32_t row = RowToWrite();
  switch (type) {
    case TqorFieldType::Text: return cells.SetText(row, FloatText(value));
    case TqorFieldType::Integer: return cells.SetInteger(row, static_cast<qint64>(value));
    case TqorFieldType::Float:
    case TqorFieldType::DateTime: return cells.SetReal(row, value);
  }
}

void TqorField::SetAsDateTime(QorDateTime::TDateTime value) const {
  const TqorFieldType type = DataType();
  // An integer field takes a date-time without a fraction: 45000.0 is stored, 45000.5 is refused.
  // Both tests precede RowToWrite, so a refusal leaves the row unmarked.
  if (!std::isfinite(value) || (type == TqorFieldType::Integer && !FitsInteger(value)))
    throw TqorError(QStringLiteral("Поле %1 не может хранить дату %2").arg(FieldName()).arg(value));
  QorColumn& cells = WritableCells();
  const uint32_t row = RowToWrite();
  switch (type) {
    case TqorFieldType::Text: return cells.SetText(row, QorDateTime::ToIsoUtf8(value));
    case TqorFieldType::Integer: return cells.SetInteger(row, static_cast<qint64>(value));
    case TqorFieldType::Float:
    case TqorFieldType::DateTime: return cells.SetReal(row, value);
  }
}

// A null is written like a value: the column is marked as assigned, and an edit in place can still
// be cancelled.
void TqorField::Clear() const {
  QorColumn& cells = WritableCells();
  cells.SetNull(RowToWrite());
}
