#pragma once

#include "data/store/QorColumn.h"
#include "data/store/QorDateTime.h"

#include <QString>

#include <optional>
#include <utility>

class TqorTable;

// A field of the current row of a table component. Reads convert to the
// asked form (a null reads as "", 0 or the zero date-time); a value that
// cannot take that form, or an assignment the field cannot hold, throws
// TqorError. Texts are read and copied with every byte they have. A cell
// that holds no text (bytes that are not UTF-8, binary data) is not null,
// and every read of its value throws, naming the field and the record's
// key. Assignments need the table in edit or insert state; they change the
// table's row, not the field, so a const field can assign. A loaded record
// whose key is unreadable cannot be changed: saving it would have to find it
// again by that key.
class TqorField {
 public:
  TqorField(TqorTable& table, int column) : table_(&table), column_(column) {}
  // A field the table does not have: every use throws, as looking it up by
  // name would have at that moment.
  TqorField(TqorTable& table, QString missingName) : table_(&table), column_(-1), missing_(std::move(missingName)) {}

  QString FieldName() const;
  TqorFieldType DataType() const;

  bool IsNull() const;
  QString AsString() const;
  // The text form in UTF-8, as AsString() gives it before decoding: a view
  // of the stored text, or of scratch filled with the form of a number or
  // date-time; empty for null. Valid until the table or scratch changes.
  QByteArrayView Utf8(QByteArray& scratch) const;
  qint64 AsInteger() const;
  double AsFloat() const;
  QorDateTime::TDateTime AsDateTime() const;

  void SetAsString(const QString& value) const;
  // The same for a text given in ASCII, as the writers' fixed marks and
  // codes are: a text field takes its bytes without a conversion per row.
  void SetAsString(QLatin1StringView ascii) const;
  // The same as SetAsString(source.AsString()): a text field of another
  // table takes the source's UTF-8 text form as it is, without the detour
  // through UTF-16 (a copy of millions of keys and codes). An unreadable
  // source throws before anything is written.
  void SetAsStringFrom(const TqorField& source) const;
  void SetAsInteger(qint64 value) const;
  void SetAsFloat(double value) const;
  void SetAsDateTime(QorDateTime::TDateTime value) const;
  void Clear() const;

 private:
  const QorColumn& Cells() const;
  QorColumn& WritableCells() const;
  // Throws for a missing field.
  void RequireColumn() const;
  // The row whose cell is not null; none when the field reads as null.
  std::optional<uint32_t> CellRow() const;
  // The same, for reading the value: throws for a cell that is unreadable.
  std::optional<uint32_t> ValueRow() const;
  // The row to write; throws for a loaded record whose key is unreadable.
  uint32_t RowToWrite() const;
  QString Describe(const QString& value) const;
  // "поле X записи с ключом ...", the start of a reason about this field.
  QString WhereIn(uint32_t row) const;
  // "с ключом \"...\"", or the bytes of a key that is unreadable.
  QString KeyOf(uint32_t row) const;
  int KeyColumn() const;

  TqorTable* table_;
  int column_;
  QString missing_;
};
