#pragma once

#include "data/qor/QorColumn.h"
#include "data/qor/QorDateTime.h"

#include <QString>

#include <optional>

class TqorTable;

// A field of the current row of a table component. Reads convert to the
// asked form (a null reads as "", 0 or the zero date-time); a value that
// cannot take that form, or an assignment the field cannot hold, throws
// TqorError. Assignments need the table in edit or insert state.
class TqorField {
 public:
  TqorField(TqorTable& table, int column) : table_(&table), column_(column) {}

  QString FieldName() const;
  TqorFieldType DataType() const;

  bool IsNull() const;
  QString AsString() const;
  qint64 AsInteger() const;
  double AsFloat() const;
  QorDateTime::TDateTime AsDateTime() const;

  void SetAsString(const QString& value);
  void SetAsInteger(qint64 value);
  void SetAsFloat(double value);
  void SetAsDateTime(QorDateTime::TDateTime value);
  void Clear();

 private:
  const QorColumn& Cells() const;
  // The row to read the value from; none when the value reads as null.
  std::optional<uint32_t> ValueRow() const;
  QString Describe(const QString& value) const;

  TqorTable* table_;
  int column_;
};
