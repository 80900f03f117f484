#include "data/sqlite/QorSqliteLoad.h"

#include "data/store/QorColumn.h"
#include "data/store/QorDateTime.h"
#include "data/qor/QorProgress.h"
#include "data/store/QorRowSet.h"

#include <sqlite3.h>

#include <cstring>

namespace {

// The field type of a result column from its declared type, by SQLite's own
// affinity rules; date-times are told by DATE or TIME in the name.
bool DeclaredType(const char* declared, TqorFieldType& type) {
  if (declared == nullptr || *declared == '\0') return false;
  const QByteArray name = QByteArray(declared).toUpper();
  if (name.contains("DATE") || name.contains("TIME")) type = TqorFieldType::DateTime;
  else if (name.contains("INT")) type = TqorFieldType::Integer;
  else if (name.contains("CHAR") || name.contains("CLOB") || name.contains("TEXT")) type = TqorFieldType::Text;
  else if (name.contains("BLOB")) return false;
  else type = TqorFieldType::Float;
  return true;
}

// A text value's bytes as the database holds them: SQLite neither checks
// nor converts the UTF-8 of a UTF-8 database, so they may be any bytes.
QByteArrayView TextOf(sqlite3_value* value) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return QByteArrayView(data, sqlite3_value_bytes(value));
}

QByteArrayView BlobOf(sqlite3_value* value) {
  const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
  return QByteArrayView(data, sqlite3_value_bytes(value));
}

}  // namespace

QString QorSqliteLoad::OriginOf(const QString& schema, const QString& table) {
  return QStringLiteral("sqlite:") + schema + QLatin1Char('.') + table.toLower();
}

QorSqliteLoad::QorSqliteLoad(sqlite3_stmt& statement, QorRowSet& rows) : statement_(statement) {
  const int count = sqlite3_column_count(&statement);
  for (int i = 0; i < count; ++i) {
    TqorFieldType type = TqorFieldType::Float;
    const bool declared = DeclaredType(sqlite3_column_decltype(&statement, i), type);
    const int index = rows.AddColumn(QString::fromUtf8(sqlite3_column_name(&statement, i)), type);
    const char* schema = sqlite3_column_database_name(&statement, i);
    const char* table = sqlite3_column_table_name(&statement, i);
    if (schema != nullptr && table != nullptr) rows.SetColumnOrigin(index, OriginOf(schema, table));
    columns_.push_back({&rows.Column(index), !declared, !declared});
  }
}

int QorSqliteLoad::Run(QorProgress& progress) {
  const int count = static_cast<int>(columns_.size());
  int rc = SQLITE_ROW;
  progress.Start();
  while ((rc = sqlite3_step(&statement_)) == SQLITE_ROW) {
    // The statement's connection has no mutex (it is opened NOMUTEX and
    // used by one thread), so each column's own value object is read
    // directly, which saves SQLite the checks of every sqlite3_column_*.
    for (int i = 0; i < count; ++i) Append(sqlite3_column_value(&statement_, i), columns_[static_cast<size_t>(i)]);
    progress.Add();
  }
  if (rc != SQLITE_DONE) return rc;
  progress.Finish();
  for (Column& column : columns_)
    if (column.undecided) column.cells->RetypeNullColumn(TqorFieldType::Text);
  return rc;
}

void QorSqliteLoad::Append(sqlite3_value* value, Column& column) {
  QorColumn& cells = *column.cells;
  const int kind = sqlite3_value_type(value);
  if (kind == SQLITE_NULL) return cells.AppendNull();
  if (column.inferred) {
    if (column.undecided) {
      cells.RetypeNullColumn(kind == SQLITE_INTEGER ? TqorFieldType::Integer
                             : kind == SQLITE_FLOAT ? TqorFieldType::Float
                                                    : TqorFieldType::Text);
      column.undecided = false;
    } else if (kind == SQLITE_FLOAT && cells.Type() == TqorFieldType::Integer) {
      cells.WidenToFloat();  // an expression that yields fractions after all
    }
  }
  // Binary data is no text, whatever the column's type.
  if (kind == SQLITE_BLOB) return cells.AppendBlob(BlobOf(value));
  // A number where a date-time was declared is kept as SQLite's text of it.
  if (cells.Type() == TqorFieldType::DateTime) {
    if (kind == SQLITE_TEXT) return AppendDateTime(TextOf(value), column);
    return cells.AppendText(TextOf(value));
  }
  switch (kind) {
    case SQLITE_INTEGER: return cells.AppendInteger(sqlite3_value_int64(value));
    case SQLITE_FLOAT: return cells.AppendReal(sqlite3_value_double(value));
    default: return cells.AppendText(TextOf(value));
  }
}

// Date-times are ISO texts; anything else stays as text and fails when it
// is read as a date.
void QorSqliteLoad::AppendDateTime(QByteArrayView text, Column& column) {
  if (!column.lastDateText.isEmpty() && text == QByteArrayView(column.lastDateText))
    return column.cells->AppendReal(column.lastDate);
  if (const auto date = QorDateTime::ParseIso(text)) {
    column.lastDateText.resize(text.size());  // keeps its storage from row to row
    std::memcpy(column.lastDateText.data(), text.data(), static_cast<size_t>(text.size()));
    column.lastDate = *date;
    return column.cells->AppendReal(*date);
  }
  column.cells->AppendText(text);
}
