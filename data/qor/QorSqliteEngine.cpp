/*
 * Loads query results from an SQLite file into a row set and writes change sets back through
 * prepared statements. Connect has to come first, since Select and a Store with changes reach the
 * database through Handle, which throws without a connection. Select settles a type for each
 * column, from its declaration or from its values, and appends cell by cell. Store looks up the
 * table's real name, opens a transaction and passes each batch to StoreBatch; an exception on the
 * way rolls the whole change set back. Errors are reported as TqorError.
 */
#include "data/qor/QorSqliteEngine.h"

#include "data/qor/QorDateTime.h"
#include "data/qor/TqorError.h"

#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <memory>

void QorSqliteStatementDeleter::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

namespace {

using Statement = QorSqliteEngine::Statement;

// The field type of a result column from its declared type, by SQLite's own
// affinity rules; date-times are told by DATE or TIME in the name.
bool DeclaredType(const char* declared, TqorFieldType& type) {
  // SQLite gives no declared type for an expression such as count(*); the column's type is then
  // inferred from its values.
  if (declared == nullptr || *declared == '\0') return false;
  // The order of the tests matters: DATE and TIME come before the rest, so TIMESTAMP is a
  // date-time, and INT comes before the text names. VARCHAR(20) gives Text and NUMERIC(10,2) falls
  // through to Float. BLOB counts as undeclared.
  const QByteArray name = QByteArray(declared).toUpper();
  if (name.contains("DATE") || name.contains("TIME")) type = TqorFieldType::DateTime;
  else if (name.contains("INT")) type = TqorFieldType::Integer;
  else if (name.contains("CHAR") || name.contains("CLOB") || name.contains("TEXT")) type = TqorFieldType::Text;
  else if (name.contains("BLOB")) return false;
  else type = TqorFieldType::Float;
  return true;
}

QString Quote(const QString& identifier) {
  QString quoted = identifier;
  quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// One result column being loaded. A column without declared type takes its
// type from its first value that is not null.
struct LoadColumn {
  QorColumn* cells;
  bool inferred;   // no declared type
  bool undecided;  // inferred, and only nulls so far
};

// SQLite types each value, not the column, so the cell is appended by the kind of the value at
// hand. Text in an Integer column is therefore appended as text.
void AppendValue(sqlite3_stmt* statement, int index, LoadColumn& column) {
  QorColumn& cells = *column.cells;
  const int kind = sqlite3_column_type(statement, index);
  if (kind == SQLITE_NULL) return cells.AppendNull();
  if (column.undecided) {
    // Possible just here, while the column holds nothing but nulls. Blobs count as Text.
    cells.RetypeNullColumn(kind == SQLITE_INTEGER ? TqorFieldType::Integer
                           : kind == SQLITE_FLOAT ? TqorFieldType::Float
                                                  : TqorFieldType::Text);
    column.undecided = false;
  }
  // sqlite3_column_text must run before sqlite3_column_bytes: it may convert the value, and the
  // length wanted is that of the converted text. The view points into the statement's memory and
  // is valid until the next step at the latest.
  const auto text = [&] {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    return QByteArrayView(data, sqlite3_column_bytes(statement, index));
  };
  if (cells.Type() == TqorFieldType::DateTime) {
    // Date-times are ISO texts; anything else stays as text and fails when
    // it is read as a date.
    if (kind == SQLITE_TEXT) {
      if (const auto value = QorDateTime::ParseIso(text())) return cells.AppendReal(*value);
    }
    return cells.AppendText(text());
  }
  switch (kind) {
    case SQLITE_INTEGER: return cells.AppendInteger(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT: return cells.AppendReal(sqlite3_column_double(statement, index));
    default: return cells.AppendText(text());
  }
}

}  // namespace

QorSqliteEngine::QorSqliteEngine(QString path) : path_(std::move(path)) {}

QorSqliteEngine::~QorSqliteEngine() { Disconnect(); }

QString QorSqliteEngine::Description() const { return QStringLiteral("SQLite %1").arg(path_); }

sqlite3& QorSqliteEngine::Handle() const {
  if (db_ == nullptr) throw TqorError(QStringLiteral("Нет подключения к базе данных"));
  return *db_;
}

// The message is the connection's latest error, so call this before any other SQLite call on the
// connection.
void QorSqliteEngine::Fail(const QString& what) const {
  throw TqorError(what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db_)));
}

void QorSqliteEngine::SetBusyTimeout(int milliseconds) {
  // Remembered as well as applied, so that a timeout set before Connect takes effect there.
  busyTimeout_ = milliseconds;
  if (db_ != nullptr) sqlite3_busy_timeout(db_, milliseconds);
}

void QorSqliteEngine::Connect() {
  if (db_ != nullptr) return;
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
  // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking, so two threads must not use this
  // connection at the same time.
  const int rc = sqlite3_open_v2(path_.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which has to be closed. Its message is copied
    // first because closing frees it.
    const QString reason = db_ != nullptr ? QString::fromUtf8(sqlite3_errmsg(db_))
                                          : QString::fromUtf8(sqlite3_errstr(rc));
    Disconnect();
    throw TqorError(QStringLiteral("%1: %2").arg(path_, reason));
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busyTimeout_);
  // A file that is not a database opens without complaint; reading the
  // schema tells.
  if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const QString reason = QString::fromUtf8(sqlite3_errmsg(db_));
    Disconnect();
    throw TqorError(QStringLiteral("%1: %2").arg(path_, reason));
  }
}

void QorSqliteEngine::Disconnect() {
  if (db_ == nullptr) return;
  // The v2 call accepts statements not yet finalized: the connection is then released along with
  // the last of them.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void QorSqliteEngine::Select(const QString& sql, QorRowSet& rows) {
  sqlite3& db = Handle();
  const QByteArray text = sql.toUtf8();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(&db, text.constData(), static_cast<int>(text.size()), &raw, &tail) != SQLITE_OK)
    Fail(QStringLiteral("Ошибка в запросе"));
  Statement statement(raw);
  // Blank text or a lone comment prepares without error but yields no statement.
  if (statement == nullptr) throw TqorError(QStringLiteral("Пустой запрос"));
  // The tail begins after the first statement's semicolon, so "SELECT 1; " passes while "SELECT 1;
  // SELECT 2" is refused.
  if (!QByteArray(tail).trimmed().isEmpty())
    throw TqorError(QStringLiteral("Запрос должен состоять из одной команды"));

  const int count = sqlite3_column_count(raw);
  std::vector<LoadColumn> columns;
  for (int i = 0; i < count; ++i) {
    TqorFieldType type = TqorFieldType::Float;
    const bool declared = DeclaredType(sqlite3_column_decltype(raw, i), type);
    const int index = rows.AddColumn(QString::fromUtf8(sqlite3_column_name(raw, i)), type);
    // The row set holds each column through its own pointer, so this address stays good while
    // further columns are added.
    columns.push_back({&rows.Column(index), !declared, !declared});
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    for (int i = 0; i < count; ++i) {
      LoadColumn& column = columns[static_cast<size_t>(i)];
      // The type came from the first value alone: with 1, NULL, 2.5 the column starts as Integer
      // and becomes Float at the third row. Declared columns keep their type.
      if (column.inferred && !column.undecided && column.cells->Type() == TqorFieldType::Integer &&
          sqlite3_column_type(raw, i) == SQLITE_FLOAT)
        column.cells->WidenToFloat();  // an expression that yields fractions after all
      AppendValue(raw, i, column);
    }
  }
  // The loop also ends on an error; rows read up to then stay in the row set.
  if (rc != SQLITE_DONE) Fail(QStringLiteral("Ошибка чтения"));
  for (LoadColumn& column : columns)
    if (column.undecided) column.cells->RetypeNullColumn(TqorFieldType::Text);
}

void QorSqliteEngine::Exec(const char* sql) {
  if (sqlite3_exec(&Handle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(QString::fromLatin1(sql));
}

// Finds the table in any ASCII letter case and returns the schema's own spelling. Views are not
// matched.
QString QorSqliteEngine::TableName(const QString& table) const {
  sqlite3_stmt* raw = nullptr;
  const char* sql =
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE";
  if (sqlite3_prepare_v2(&Handle(), sql, -1, &raw, nullptr) != SQLITE_OK) Fail(QStringLiteral("Чтение схемы"));
  Statement statement(raw);
  const QByteArray name = table.toUtf8();
  sqlite3_bind_text(raw, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(raw) != SQLITE_ROW) throw TqorError(QStringLiteral("Таблица %1 не найдена").arg(table));
  return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
}

namespace {

// Goes by how the cells are stored, not by the field type alone. A date-time stored as a real is
// written as ISO text, the form AppendValue parses on reading.
void BindCell(sqlite3_stmt* statement, int index, const QorColumn& column, uint32_t row) {
  if (column.IsNull(row)) {
    sqlite3_bind_null(statement, index);
    return;
  }
  switch (column.CellStorage()) {
    case QorColumn::Storage::Integer:
      sqlite3_bind_int64(statement, index, column.IntegerAt(row));
      return;
    case QorColumn::Storage::Real:
      if (column.Type() == TqorFieldType::DateTime) {
        const QByteArray iso = QorDateTime::ToIsoUtf8(column.RealAt(row));
        // SQLITE_TRANSIENT makes SQLite take a copy, as iso is gone before the statement runs.
        sqlite3_bind_text(statement, index, iso.constData(), static_cast<int>(iso.size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_double(statement, index, column.RealAt(row));
      }
      return;
    case QorColumn::Storage::Text: {
      const QByteArrayView text = column.TextAt(row);
      // The arena does not move while the statement runs.
      sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      return;
    }
  }
}

// The order of the question marks is a contract with StoreBatch, which binds by position: the
// batch's columns in their order, then the key. The table name arrives already quoted. Two rows of
// columns A and B give VALUES (?,?),(?,?).
QString StatementText(const QorChangeSet& changes, const QorChangeBatch& batch, const QString& table,
                      int rows) {
  const auto name = [&](int column) { return Quote(changes.rows->Column(column).Name()); };
  QStringList parts;
  switch (batch.kind) {
    case QorChangeBatch::Kind::Insert: {
      // This form inserts a single row, which is why RowsPerInsert returns 1 for a batch without
      // columns.
      if (batch.columns.empty()) return QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
      QStringList marks;
      for (const int column : batch.columns) {
        parts << name(column);
        marks << QStringLiteral("?");
      }
      const QString row = QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
      QStringList values;
      for (int i = 0; i < rows; ++i) values << row;
      // One arg call with all the texts replaces the markers in a single pass, so a column name
      // that contains "%3" is left as it is.
      return QStringLiteral("INSERT INTO %1 (%2) VALUES %3").arg(table, parts.join(QLatin1Char(',')), values.join(QLatin1Char(',')));
    }
    case QorChangeBatch::Kind::Update:
      for (const int column : batch.columns) parts << name(column) + QStringLiteral(" = ?");
      return QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?").arg(table, parts.join(QLatin1Char(',')), name(changes.keyColumn));
    case QorChangeBatch::Kind::Delete:
      return QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, name(changes.keyColumn));
  }
  return QString();
}

// Rows per insert statement: several rows share one statement, which saves
// the statement's own work per row, within SQLite's limit of bound values.
int RowsPerInsert(const QorChangeBatch& batch) {
  if (batch.kind != QorChangeBatch::Kind::Insert || batch.columns.empty()) return 1;
  // Up to 468 columns the cap of 64 rows decides; with 1000 columns it is 30 rows, or 30000
  // values. The outer max keeps the result from reaching 0, which would stall the loop in
  // StoreBatch.
  return std::max(1, std::min<int>(64, 30000 / static_cast<int>(batch.columns.size())));
}

}  // namespace

QorSqliteEngine::Statement QorSqliteEngine::Prepare(const QString& sql, const QString& table) {
  const QByteArray text = sql.toUtf8();
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(&Handle(), text.constData(), static_cast<int>(text.size()), &raw, nullptr) != SQLITE_OK)
    Fail(QStringLiteral("Сохранение в %1").arg(table));
  return Statement(raw);
}

void QorSqliteEngine::StoreBatch(const QorChangeSet& changes, const QorChangeBatch& batch,
                                 const QString& table) {
  const QorRowSet& rows = *changes.rows;
  const bool deleting = batch.kind == QorChangeBatch::Kind::Delete;
  const size_t count = deleting ? batch.keyRows.size() : batch.rows.size();
  const auto perStatement = static_cast<size_t>(RowsPerInsert(batch));
  // At most two statements are prepared per batch. 150 rows at 64 per statement run full twice and
  // then rest once, with 22 rows.
  Statement full, rest;
  for (size_t first = 0; first < count; first += perStatement) {
    const size_t n = std::min(perStatement, count - first);
    Statement& statement = n == perStatement ? full : rest;
    if (statement == nullptr)
      statement = Prepare(StatementText(changes, batch, table, static_cast<int>(n)), changes.table);
    sqlite3_stmt* raw = statement.get();
    int index = 1;
    for (size_t i = first; i < first + n; ++i) {
      // In an update rows[i] supplies the new values and keyRows[i] the key that finds the record,
      // so the two lists must run in parallel.
      if (!deleting)
        for (const int column : batch.columns) BindCell(raw, index++, rows.Column(column), batch.rows[i]);
      if (batch.kind != QorChangeBatch::Kind::Insert)
        BindCell(raw, index++, rows.Column(changes.keyColumn), batch.keyRows[i]);
    }
    if (sqlite3_step(raw) != SQLITE_DONE) Fail(QStringLiteral("Сохранение в %1").arg(changes.table));
    // Updates and deletes go one record per statement, so the count must be 1: 0 means the record
    // is gone, more that the key is not unique. The exception makes Store undo the earlier batches
    // too.
    if (batch.kind != QorChangeBatch::Kind::Insert && sqlite3_changes(&Handle()) != 1)
      throw TqorError(QStringLiteral("Сохранение в %1: запись с ключом \"%2\" найдена %3 раз вместо одного")
                          .arg(changes.table, QString::fromUtf8(rows.Column(changes.keyColumn).TextFormAt(batch.keyRows[first])))
                          .arg(sqlite3_changes(&Handle())));
    // SQLite refuses new bindings on a statement that has been stepped but not reset.
    sqlite3_reset(raw);
  }
}

void QorSqliteEngine::Store(const QorChangeSet& changes) {
  if (changes.Empty()) return;
  const QString table = Quote(TableName(changes.table));
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here, before any
  // row is written. It stands outside the try because a failed BEGIN leaves nothing to roll back.
  Exec("BEGIN IMMEDIATE");
  try {
    for (const QorChangeBatch& batch : changes.batches) StoreBatch(changes, batch, table);
    Exec("COMMIT");
  } catch (...) {
    // Called directly, not through Exec, which would throw on failure and hide the error being
    // passed on. A failed COMMIT ends up here as well.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}
