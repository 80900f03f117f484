#include "data/odbc/QorOdbcEngine.h"

#include "data/odbc/OdbcConnectionString.h"
#include "data/odbc/QorOdbcSelect.h"
#include "data/odbc/QorOdbcState.h"
#include "data/qor/QorLockLimit.h"
#include "data/qor/QorSql.h"
#include "data/qor/QorStoreFrame.h"
#include "data/qor/TqorError.h"
#include "data/sqlite/QorSqliteBackup.h"
#include "data/store/QorDateTime.h"
#include "data/store/VectorState.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace {

QString NextConnectionName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("kormil-qtsql-%1").arg(++counter);
}

// ---- Connection strings ----------------------------------------------------

QString WithoutPasswords(const QString& connectionString) {
  QStringList kept;
  for (const OdbcConnectionString::Part& part : OdbcConnectionString::Parts(connectionString))
    if (!OdbcConnectionString::IsPasswordKey(part.key) && !part.text.trimmed().isEmpty()) kept << part.text.trimmed();
  return kept.join(QLatin1Char(';'));
}

// ---- Values to store -------------------------------------------------------

QMetaType NullType(TqorFieldType type) {
  switch (type) {
    case TqorFieldType::Integer: return QMetaType::fromType<qlonglong>();
    case TqorFieldType::Float: return QMetaType::fromType<double>();
    case TqorFieldType::DateTime: return QMetaType::fromType<QDateTime>();
    case TqorFieldType::Text: break;
  }
  return QMetaType::fromType<QString>();
}

// The ODBC driver writes a QDateTime's own date and time; in UTC they exist
// for every value (local time has gaps).
QVariant BindValue(const QorColumn& column, uint32_t row) {
  if (column.IsNull(row)) return QVariant(NullType(column.Type()));
  switch (column.CellStorage()) {
    case QorColumn::Storage::Integer: return QVariant(static_cast<qlonglong>(column.IntegerAt(row)));
    case QorColumn::Storage::Real: {
      const double value = column.RealAt(row);
      if (column.Type() != TqorFieldType::DateTime) return QVariant(value);
      const QorDateTime::Parts p = QorDateTime::Decode(value);
      return QVariant(QDateTime(QDate(p.year, p.month, p.day),
                                QTime(p.hour, p.minute, p.second, p.msec), Qt::UTC));
    }
    case QorColumn::Storage::Text: break;
  }
  return QVariant(DecodeUtf8(column.TextAt(row)));
}


// The ODBC driver of Qt gives its connection handle as a SQLHANDLE, which
// its type system knows as void*.
SQLHDBC OdbcHandle(const QSqlDatabase& db) {
  const QVariant handle = db.driver()->handle();
  if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>()) return nullptr;
  return *static_cast<const SQLHANDLE*>(handle.constData());
}

// The character the ODBC source quotes identifiers with; a blank when it
// has none.
QChar OdbcQuoteCharacter(const QSqlDatabase& db) {
  SQLHDBC connection = OdbcHandle(db);
  SQLCHAR quote[8] = {};
  SQLSMALLINT length = 0;
  if (connection == nullptr ||
      !SQL_SUCCEEDED(SQLGetInfo(connection, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length)) || length != 1)
    return QLatin1Char('"');
  return QLatin1Char(static_cast<char>(quote[0]));
}

// The name the ODBC source gives its DBMS; empty when it tells none.
QString OdbcDbmsName(const QSqlDatabase& db) {
  SQLHDBC connection = OdbcHandle(db);
  SQLCHAR name[128] = {};
  SQLSMALLINT length = 0;
  if (connection == nullptr || !SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DBMS_NAME, name, sizeof name, &length)))
    return QString();
  return QString::fromUtf8(reinterpret_cast<const char*>(name));
}

}  // namespace

// ---- Connection --------------------------------------------------------------

namespace {

// Qt SQL's driver for ODBC, the one this engine opens its connections with.
constexpr char kQtDriver[] = "QODBC";

}  // namespace

QorOdbcEngine::QorOdbcEngine(Settings settings)
    : settings_(std::move(settings)), connectionName_(NextConnectionName()) {
  db_ = QSqlDatabase::addDatabase(QString::fromLatin1(kQtDriver), connectionName_);
  settings_.ApplyTo(db_);
}

void QorOdbcEngine::Settings::ApplyTo(QSqlDatabase& db) const {
  db.setDatabaseName(OdbcConnectionString::ForQtDriver(database));
  db.setConnectOptions(connectOptions);
}

QorOdbcEngine::~QorOdbcEngine() {
  Disconnect();
  db_ = QSqlDatabase();
  QSqlDatabase::removeDatabase(connectionName_);
}

QString QorOdbcEngine::DbmsName() const { return odbcDbms_; }

QString QorOdbcEngine::Description() const {
  if (settings_.database.contains(QLatin1Char('=')))
    return QStringLiteral("ODBC %1").arg(WithoutPasswords(settings_.database));
  return QStringLiteral("ODBC %1").arg(settings_.database);
}

QString QorOdbcEngine::DatabaseTitle() const {
  const QString& source = settings_.database;
  if (!source.contains(QLatin1Char('='))) return source.trimmed();
  if (const auto name = OdbcConnectionString::Value(source, QLatin1String("DSN")); name && !name->isEmpty())
    return *name;
  if (const auto file = OdbcConnectionString::SqliteFile(source); file && !file->isEmpty())
    return QFileInfo(*file).fileName();
  if (const auto name = OdbcConnectionString::Value(source, QLatin1String("DATABASE")); name && !name->isEmpty())
    return *name;
  return WithoutPasswords(source);
}

// Every password this engine could come across, blotted out of a message.
QString QorOdbcEngine::Safe(const QString& text) const {
  QStringList secrets = OdbcConnectionString::Passwords(settings_.database) + OdbcConnectionString::Passwords(settings_.connectOptions);
  QString safe = text;
  for (const QString& secret : secrets)
    if (!secret.isEmpty()) safe.replace(secret, QStringLiteral("***"));
  return safe;
}

// Qt SQL keeps of the driver's diagnostics its words and one native code:
// the SQLSTATE where the driver version gives that, which tells the kind,
// otherwise the driver's own number, kept as it is.
void QorOdbcEngine::Fail(const QString& what, const QSqlError& error, const QString& after) const {
  TqorErrorFacts facts;
  facts.engineCode = error.nativeErrorCode();
  const QString state = facts.engineCode.section(QLatin1Char(';'), 0, 0);
  if (state.size() == 5) facts.kind = QorOdbcKind(state);
  facts.engineText = Safe(error.databaseText().trimmed());
  throw TqorError(Safe(what + QStringLiteral(": ") + error.text().trimmed() + after), std::move(facts));
}

void QorOdbcEngine::Connect() {
  if (IsConnected()) return;
  if (!db_.isValid())
    throw TqorError(QStringLiteral("%1: драйвер Qt SQL %2 не загружен").arg(Description(), QLatin1String(kQtDriver)));
  if (!db_.open()) {
    const QSqlError error = db_.lastError();
    db_.close();
    Fail(Description(), error);
  }
  quote_ = OdbcQuoteCharacter(db_);
  textBytes_ = QorOdbcTextsAreBytes(OdbcHandle(db_));
  odbcDbms_ = OdbcDbmsName(db_);
}

// An ODBC driver may refuse to close a connection whose transaction is open
// (the SQLite driver does) and keep it, with its locks, for the program's
// life, so the command's transaction is rolled back first.
void QorOdbcEngine::Disconnect() {
  if (inCommand_ && db_.isOpen()) db_.rollback();
  inCommand_ = false;
  db_.close();
}

bool QorOdbcEngine::IsConnected() const { return db_.isOpen(); }

QSqlDatabase& QorOdbcEngine::Connection() {
  if (!IsConnected()) throw TqorError(QStringLiteral("Нет подключения к базе данных"));
  return db_;
}

QString QorOdbcEngine::QuoteIdentifier(const QString& name) const { return QorSql::QuoteIdentifier(name, quote_); }

// ---- Select ------------------------------------------------------------------

void QorOdbcEngine::Select(const QString& sql, QorRowSet& rows) {
  ClearUpperVectorState();
  QSqlDatabase& db = Connection();
  if (!QorSql::HoldsOneStatement(sql)) throw TqorError(QStringLiteral("Запрос должен состоять из одной команды"));
  QorOdbcSelect(OdbcHandle(db), sql, rows, textBytes_, progress_);
}

QStringList QorOdbcEngine::QueryColumns(const QString& sql) {
  QSqlDatabase& db = Connection();
  if (!QorSql::HoldsOneStatement(sql)) throw TqorError(QStringLiteral("Запрос должен состоять из одной команды"));
  return QorOdbcQueryColumns(OdbcHandle(db), sql);
}

// ---- Store -------------------------------------------------------------------

void QorOdbcEngine::Store(const QorChangeSet& changes) {
  ClearUpperVectorState();
  Connection();  // throws when not connected
  if (changes.Empty()) return;
  QorStoreFrame::CheckRows(changes);
  statements_.clear();  // any left by a failed lookup of the table
  const Target target = ResolveTarget(changes);
  const QString saving = QorStoreFrame::Saving(target.name);
  QorStoreFrame::Steps steps;
  steps.begin = [&] { BeginStore(saving); };
  steps.deleteReplaced = [&] { DeleteReplaced(changes, target); };
  steps.storeBatch = [&](const QorChangeBatch& batch) { StorePerRow(changes, batch, target); };
  steps.keep = [&] { KeepStore(saving); };
  steps.undo = [&] {
    UndoStore();
    statements_.clear();
  };
  QorStoreFrame(std::move(steps)).Run(changes, progress_);
  statements_.clear();
}

void QorOdbcEngine::DeleteReplaced(const QorChangeSet& changes, const Target& target) {
  const bool scoped = changes.scopeColumn >= 0;
  QSqlQuery clear = Prepare(QStringLiteral("DELETE FROM ") + target.quoted +
                                (scoped ? QStringLiteral(" WHERE %1 = ?")
                                              .arg(target.columns[static_cast<size_t>(changes.scopeColumn)])
                                        : QString()),
                            target);
  if (scoped) clear.addBindValue(changes.scopeValue);
  if (!clear.exec()) Fail(QorStoreFrame::Saving(target.name), clear.lastError());
}

// ---- Transactions -----------------------------------------------------------------

QString QorOdbcEngine::DatabaseFile() const {
  const std::optional<QString> file = OdbcConnectionString::SqliteFile(settings_.database);
  return file && !file->isEmpty() ? QFileInfo(*file).absoluteFilePath() : QString();
}

void QorOdbcEngine::BackUpTo(const QString& path) {
  QorSqliteBackUpFile(DatabaseFile(), path, QorLockLimit::Milliseconds());
}

QString QorOdbcEngine::NoCopyReason() const {
  return QStringLiteral(
      "через источник данных ODBC программа не знает файла базы данных (его знает только строка подключения "
      "драйвера SQLite), копию делают средствами самой базы данных");
}

bool QorOdbcEngine::HasTransactions() const {
  return db_.isOpen() && db_.driver()->hasFeature(QSqlDriver::Transactions);
}

// Inside the command's transaction a store is a savepoint, where the data
// source has them; where it has not, a failed store's rows stay in the
// command's transaction until it is rolled back, which a failed store makes
// it be.
void QorOdbcEngine::BeginStore(const QString& saving) {
  QSqlDatabase& db = Connection();
  if (!inCommand_) {
    if (!db.transaction()) Fail(saving, db.lastError());
    return;
  }
  QSqlQuery savepoint(db);
  storeSavepoint_ = savepoint.exec(QStringLiteral("SAVEPOINT kormil_store"));
}

void QorOdbcEngine::KeepStore(const QString& saving) {
  QSqlDatabase& db = Connection();
  if (!inCommand_) {
    if (!db.commit()) Fail(saving, db.lastError());
    return;
  }
  if (!storeSavepoint_) return;
  QSqlQuery release(db);
  if (!release.exec(QStringLiteral("RELEASE SAVEPOINT kormil_store"))) Fail(saving, release.lastError());
}

void QorOdbcEngine::UndoStore() {
  if (!inCommand_) {
    db_.rollback();
    return;
  }
  if (!storeSavepoint_) return;
  QSqlQuery undo(db_);
  undo.exec(QStringLiteral("ROLLBACK TO SAVEPOINT kormil_store"));
  undo.exec(QStringLiteral("RELEASE SAVEPOINT kormil_store"));
}

void QorOdbcEngine::BeginCommand() {
  const QString what = QStringLiteral("Начало транзакции");
  if (inCommand_) throw TqorError(QStringLiteral("Транзакция команды уже открыта"));
  QSqlDatabase& db = Connection();
  if (!db.driver()->hasFeature(QSqlDriver::Transactions))
    throw TqorError(what + QStringLiteral(": источник данных ODBC не поддерживает транзакции"));
  if (!db.transaction()) Fail(what, db.lastError());
  inCommand_ = true;
}

bool QorOdbcEngine::CommandLost() const {
  if (!inCommand_) return false;
  return !IsConnected();
}

void QorOdbcEngine::EndCommand(bool commit) {
  if (!inCommand_) return;
  inCommand_ = false;
  const QString what = QStringLiteral("Подтверждение транзакции");
  if (!db_.isOpen()) {
    if (commit) throw TqorError(what + QStringLiteral(": соединение закрыто, ничего не сохранено"));
    return;
  }
  if (!commit) {
    db_.rollback();
    return;
  }
  if (!db_.commit()) {
    const QSqlError error = db_.lastError();
    db_.rollback();
    Fail(what, error);
  }
}

QSqlQuery QorOdbcEngine::Prepare(const QString& sql, const Target& target) {
  if (!QorSql::HoldsOneStatement(sql))
    throw TqorError(QorStoreFrame::Saving(target.name) + QStringLiteral(": команда должна быть одна"));
  QSqlQuery query(db_);
  query.setForwardOnly(true);
  if (!query.prepare(sql)) Fail(QorStoreFrame::Saving(target.name), query.lastError());
  if (db_.driver()->hasFeature(QSqlDriver::Transactions)) statements_.push_back(query);
  return query;
}

// The data source resolves a name in its own way; the one table whose name
// is equal, ignoring letter case, is the one its queries read. Two such
// tables make the name ambiguous, and nothing is stored.
QorOdbcEngine::Target QorOdbcEngine::ResolveTarget(const QorChangeSet& changes) {
  Target target;
  target.name = changes.table;
  const QStringList found = OdbcTablesNamed(changes.table);
  if (found.isEmpty()) throw TqorError(QStringLiteral("Таблица %1 не найдена").arg(changes.table));
  if (found.size() > 1)
    throw TqorError(QStringLiteral("Сохранение в %1: имя неоднозначно, в базе есть таблицы %2; ничего не записано")
                        .arg(changes.table, found.join(QStringLiteral(", "))));
  target.quoted = QuoteIdentifier(found.front());
  const QorRowSet& rows = *changes.rows;
  target.columns.assign(static_cast<size_t>(rows.ColumnCount()), QString());
  for (const int column : changes.UsedColumns())
    target.columns[static_cast<size_t>(column)] = QuoteIdentifier(rows.Column(column).Name());
  return target;
}

QStringList QorOdbcEngine::OdbcTablesNamed(const QString& table) const {
  QStringList found;
  for (const QString& name : db_.tables(QSql::Tables) + db_.tables(QSql::Views))
    if (name.compare(table, Qt::CaseInsensitive) == 0) found << name;
  return found;
}

// ---- Statements per row ----------------------------------------------------------

namespace {

QString PerRowStatement(const QorChangeSet& changes, const QorChangeBatch& batch, const QString& table,
                        const std::vector<QString>& columns) {
  QStringList parts;
  switch (batch.kind) {
    case QorChangeBatch::Kind::Insert: {
      if (batch.columns.empty()) return QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
      QStringList marks;
      for (size_t j = 0; j < batch.columns.size(); ++j) marks << QStringLiteral("?");
      return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
          .arg(table, QorSql::JoinColumns(columns, batch.columns), marks.join(QStringLiteral(", ")));
    }
    case QorChangeBatch::Kind::Update:
      for (const int column : batch.columns) parts << columns[static_cast<size_t>(column)] + QStringLiteral(" = ?");
      return QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
          .arg(table, parts.join(QStringLiteral(", ")), columns[static_cast<size_t>(changes.keyColumn)]);
    case QorChangeBatch::Kind::Delete:
      return QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, columns[static_cast<size_t>(changes.keyColumn)]);
  }
  return QString();
}

}  // namespace

// One prepared statement per batch, executed per row; each must change
// exactly one row: an update or delete that finds its key not once, or an
// insert that a trigger skipped, fails the save. A statement that fails is
// one row's: its key is named, where the rows have one.
void QorOdbcEngine::StorePerRow(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target) {
  QSqlQuery query = Prepare(PerRowStatement(changes, batch, target.quoted, target.columns), target);
  const QorRowSet& rows = *changes.rows;
  const bool keyed = batch.kind != QorChangeBatch::Kind::Insert;
  const size_t count = batch.kind == QorChangeBatch::Kind::Delete ? batch.keyRows.size() : batch.rows.size();
  size_t skipped = 0;
  for (size_t i = 0; i < count; ++i) {
    int position = 0;
    if (batch.kind != QorChangeBatch::Kind::Delete)
      for (const int column : batch.columns) query.bindValue(position++, BindValue(rows.Column(column), batch.rows[i]));
    if (keyed) query.bindValue(position, BindValue(rows.Column(changes.keyColumn), batch.keyRows[i]));
    if (!query.exec())
      Fail(QorStoreFrame::Saving(target.name), query.lastError(),
           QorStoreFrame::RecordNote(changes, keyed ? batch.keyRows[i] : batch.rows[i]));
    progress_.Add();
    const int affected = query.numRowsAffected();
    if (keyed)
      QorStoreFrame::CheckKeyFoundOnce(target.name, rows.Column(changes.keyColumn), batch.keyRows[i], affected);
    else
      skipped += affected == 1 ? 0 : 1;
  }
  if (!keyed) QorStoreFrame::CheckWritten(target.name, count, static_cast<int64_t>(count - skipped));
}

// ---- Keys and columns ------------------------------------------------------------

namespace {

bool AllAmong(const QStringList& names, const QStringList& columns) {
  return !names.isEmpty() && std::all_of(names.begin(), names.end(), [&](const QString& name) {
    return columns.contains(name, Qt::CaseInsensitive);
  });
}

// An ODBC catalog function's result: per row, the text of the given
// columns (1-based), read as UTF-8 from the driver's narrow strings.
using Catalog = std::function<SQLRETURN(SQLHSTMT)>;

std::vector<QStringList> CatalogRows(SQLHDBC connection, const Catalog& call, const std::vector<int>& columns) {
  SQLHSTMT statement = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement)))
    throw TqorError(QStringLiteral("Чтение схемы: источник данных ODBC не дал выполнить запрос"));
  const auto release = qScopeGuard([&] { SQLFreeHandle(SQL_HANDLE_STMT, statement); });
  std::vector<QStringList> rows;
  if (!SQL_SUCCEEDED(call(statement))) return rows;  // the source cannot tell: nothing is known
  while (SQL_SUCCEEDED(SQLFetch(statement))) {
    QStringList row;
    for (const int column : columns) {
      char text[512] = {};
      SQLLEN length = 0;
      const bool read = SQL_SUCCEEDED(SQLGetData(statement, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, text,
                                                 sizeof text, &length));
      row << (read && length != SQL_NULL_DATA ? QString::fromUtf8(text) : QString());
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

std::optional<bool> QorOdbcEngine::KeyIsUnique(const QString& table, const QStringList& columns) {
  Connection();
  const QStringList tables = db_.tables(QSql::Tables);
  const auto found = std::find_if(tables.begin(), tables.end(),
                                  [&](const QString& name) { return name.compare(table, Qt::CaseInsensitive) == 0; });
  if (found == tables.end()) return std::nullopt;
  SQLHDBC connection = OdbcHandle(db_);
  if (connection == nullptr) return false;
  QByteArray name = found->toUtf8();
  auto* text = reinterpret_cast<SQLCHAR*>(name.data());
  // The primary key, then every unique index, column by column.
  QStringList primary;
  for (const QStringList& row : CatalogRows(connection, [&](SQLHSTMT s) {
         return SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, text, SQL_NTS);
       }, {4}))
    primary << row[0];
  if (AllAmong(primary, columns)) return true;
  QHash<QString, QStringList> parts;
  for (const QStringList& row : CatalogRows(connection, [&](SQLHSTMT s) {
         return SQLStatistics(s, nullptr, 0, nullptr, 0, text, SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK);
       }, {4, 6, 9}))
    if (row[0] == QLatin1String("0") && !row[1].isEmpty()) parts[row[1]] << row[2];
  return std::any_of(parts.begin(), parts.end(), [&](const QStringList& names) { return AllAmong(names, columns); });
}

std::optional<QStringList> QorOdbcEngine::TableColumns(const QString& table) {
  Connection();
  return OdbcTableColumns(table);
}


// The table as Store finds it: the one whose name is equal, ignoring letter
// case; two such tables make the name ambiguous.
std::optional<QStringList> QorOdbcEngine::OdbcTableColumns(const QString& table) {
  const QStringList found = OdbcTablesNamed(table);
  if (found.isEmpty()) return std::nullopt;
  if (found.size() > 1)
    throw TqorError(QStringLiteral("Имя таблицы %1 неоднозначно, в базе есть таблицы %2")
                        .arg(table, found.join(QStringLiteral(", "))));
  SQLHDBC connection = OdbcHandle(db_);
  if (connection == nullptr) throw TqorError(QStringLiteral("Чтение схемы: источник данных ODBC не дал соединения"));
  QByteArray name = found.front().toUtf8();
  auto* text = reinterpret_cast<SQLCHAR*>(name.data());
  // The name is a search pattern to SQLColumns, where "_" stands for any
  // character: only the rows of the table itself count.
  QStringList names;
  for (const QStringList& row : CatalogRows(connection, [&](SQLHSTMT s) {
         return SQLColumns(s, nullptr, 0, nullptr, 0, text, SQL_NTS, nullptr, 0);
       }, {3, 4}))
    if (row[0] == found.front()) names << row[1];
  if (names.isEmpty())
    throw TqorError(QStringLiteral("Чтение схемы: источник данных ODBC не сообщил столбцы таблицы %1").arg(found.front()));
  return names;
}
