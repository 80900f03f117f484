#include "data/qor/QorSqliteLoad.h"

#include "data/qor/QorColumn.h"
#include "data/qor/QorDateTime.h"
#include "data/qor/QorHandOff.h"
#include "data/qor/QorProgress.h"
#include "data/qor/QorRowSet.h"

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
    columns_.push_back({&rows.Column(index), !declared, !declared, type == TqorFieldType::DateTime});
  }
}

int QorSqliteLoad::Run(QorProgress& progress) {
  QorHandOff<QorSqliteRows> handOff([this](QorSqliteRows& batch) { Decode(batch); });
  const int count = static_cast<int>(columns_.size());
  int rc = SQLITE_ROW;
  progress.Start();
  while ((rc = sqlite3_step(&statement_)) == SQLITE_ROW) {
    QorSqliteRows& batch = handOff.Filling();
    // The statement's connection has no mutex (it is opened NOMUTEX and
    // used by one thread), so each column's own value object is read
    // directly, which saves SQLite the checks of every sqlite3_column_*.
    for (int i = 0; i < count; ++i)
      batch.Add(sqlite3_column_value(&statement_, i), columns_[static_cast<size_t>(i)].dateTime);
    batch.EndRow();
    if (batch.Full()) handOff.Pass();
    progress.Add();
  }
  if (rc != SQLITE_DONE) return rc;
  handOff.Finish();
  progress.Finish();
  for (Column& column : columns_)
    if (column.undecided) column.cells->RetypeNullColumn(TqorFieldType::Text);
  return rc;
}

void QorSqliteLoad::Decode(const QorSqliteRows& batch) {
  QorSqliteRows::Reader reader(batch);
  for (uint32_t row = 0; row < batch.Rows(); ++row)
    for (Column& column : columns_) Append(reader.Next(), column);
}

void QorSqliteLoad::Append(const QorSqliteRows::Value& value, Column& column) {
  using Kind = QorSqliteRows::Kind;
  QorColumn& cells = *column.cells;
  if (value.kind == Kind::Null) return cells.AppendNull();
  if (column.inferred) {
    if (column.undecided) {
      cells.RetypeNullColumn(value.kind == Kind::Integer ? TqorFieldType::Integer
                             : value.kind == Kind::Real  ? TqorFieldType::Float
                                                         : TqorFieldType::Text);
      column.undecided = false;
    } else if (value.kind == Kind::Real && cells.Type() == TqorFieldType::Integer) {
      cells.WidenToFloat();  // an expression that yields fractions after all
    }
  }
  switch (value.kind) {
    case Kind::Integer: return cells.AppendInteger(value.integer);
    case Kind::Real: return cells.AppendReal(value.real);
    // Binary data is no text, whatever the column's type.
    case Kind::Blob: return cells.AppendBlob(value.bytes);
    case Kind::Text:
      if (column.dateTime) return AppendDateTime(value.bytes, column);
      return cells.AppendText(value.bytes);
    default: return cells.AppendText(value.bytes);  // a number where a date-time was declared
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
