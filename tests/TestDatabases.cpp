/*
 * Gives a test its own short-lived database, as an SQLite file reached directly or through ODBC,
 * or as a schema of its own on a PostgreSQL server, and makes it the program's current database
 * while the test object lives. Two connections lead to the same data: the engine under test, and a
 * separate admin connection through which statements, row reads and bulk copies go. Whether the
 * PostgreSQL admin connection exists decides which way those calls take. Statement and copy
 * failures come out as std::runtime_error, while a failure to open is kept as text in the object.
 */
#include "tests/TestDatabases.h"

#include "data/store/QorColumn.h"
#include "data/postgres/QorPgEngine.h"
#include "data/qor/QorSql.h"
#include "data/qor/TqorError.h"
#include "schema/SchemaSql.h"
#include "tests/PgAdminConnection.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QUuid>

#include <sqlite3.h>

#include <stdexcept>

std::string EngineName(TestEngineKind kind) {
  switch (kind) {
    case TestEngineKind::Sqlite: return "SQLite";
    case TestEngineKind::Postgres: return "PostgreSQL";
    case TestEngineKind::Odbc: return "ODBC";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, compilers can
  // warn when a new kind is left out.
  return "?";
}

std::vector<TestEngineKind> AllTestEngines() {
  return {TestEngineKind::Sqlite, TestEngineKind::Postgres, TestEngineKind::Odbc};
}

std::vector<QVariantList> QtSqlRows(const QString& connectionName, const QString& sql) {
  QSqlQuery query(QSqlDatabase::database(connectionName));
  if (!query.exec(sql))
    throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
  std::vector<QVariantList> rows;
  while (query.next()) {
    QVariantList values;
    for (int i = 0; i < query.record().count(); ++i) values << query.value(i);
    rows.push_back(std::move(values));
  }
  return rows;
}

TestDatabase::TestDatabase(TestEngineKind kind) : TestDatabase(kind, QStringLiteral("t_")) {}

// Construction succeeds even when the database cannot be opened: the reason is kept in
// unavailable_, and qorDB is replaced all the same. The replaced pointer is put back by the
// destructor, so nested instances must end in the reverse order of their creation.
TestDatabase::TestDatabase(TestEngineKind kind, const QString& schemaPrefix)
    : kind_(kind),
      connectionName_(QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128)),
      database_(std::make_unique<TqorDatabase>()) {
  try {
    if (kind == TestEngineKind::Postgres)
      OpenPostgres(schemaPrefix);
    else
      OpenSqlite(kind == TestEngineKind::Odbc);
  } catch (const std::exception& error) {
    unavailable_ = QString::fromUtf8(error.what());
  }
  previous_ = qorDB;
  qorDB = database_.get();
}

// The engine disconnects before the schema is dropped, as locks it still held could make the DROP
// wait. The schema name is set before the server is reached, so pg_ is tested too.
TestDatabase::~TestDatabase() {
  qorDB = previous_;
  database_->Disconnect();
  database_.reset();
  if (pg_ != nullptr && !pgSchema_.isEmpty()) {
    try {
      pg_->Exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(QorSql::QuoteIdentifier(pgSchema_)));
    } catch (const std::runtime_error&) {
      // A server gone in the middle of a test keeps the schema.
    }
  }
  pg_.reset();
  // The false keeps Qt from opening the connection just to close it. The temporary handle is gone
  // by the end of this statement, which removeDatabase needs, since no handle may still be in use.
  QSqlDatabase::database(connectionName_, false).close();
  QSqlDatabase::removeDatabase(connectionName_);
}

void TestDatabase::OpenSqlite(bool viaOdbc) {
  dir_ = std::make_unique<QTemporaryDir>();
  sqlitePath_ = dir_->filePath(QStringLiteral("test.db"));
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(sqlitePath_.toUtf8().constData(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite can hand back a handle even when opening fails, so it is closed before rc is looked at.
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot create a test SQLite file");
  // Only the engine goes through the ODBC driver; the admin connection below opens the same file
  // directly in both cases.
  databaseName_ = viaOdbc ? QStringLiteral("odbc:DRIVER=SQLite3;Database=") + sqlitePath_ : sqlitePath_;
  QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
  admin.setDatabaseName(sqlitePath_);
  if (!admin.open()) throw std::runtime_error(admin.lastError().text().toStdString());
  database_->SetEngine(NewEngine());
  database_->Engine()->Connect();
}

void TestDatabase::OpenPostgres(const QString& schemaPrefix) {
  const QString uri = qEnvironmentVariable("KORMIL_TEST_PG");
  if (uri.isEmpty()) throw std::runtime_error("KORMIL_TEST_PG is not set: no PostgreSQL server for this test");
  const QUrl url(uri);
  databaseName_ = uri;
  // The random number becomes 16 hex digits padded with zeros: 255 with the prefix t_ gives
  // t_00000000000000ff. Runs sharing one server thus keep apart.
  pgSchema_ = schemaPrefix + QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
  pg_ = std::make_unique<PgAdminConnection>(url);
  // The fixtures' own notices (of cascading drops, say) would only clutter
  // the test output.
  pg_->Exec(QStringLiteral("SET client_min_messages TO warning"));
  pg_->Exec(QStringLiteral("CREATE SCHEMA %1").arg(QorSql::QuoteIdentifier(pgSchema_)));
  // Lets statements name tables without a schema. The setting holds for this session only, so the
  // engine's own connection is given the schema in NewEngine.
  pg_->Exec(QStringLiteral("SET search_path TO %1").arg(QorSql::QuoteIdentifier(pgSchema_)));
  database_->SetEngine(NewEngine());
  database_->Engine()->Connect();
}

// Needs databaseName_, and for PostgreSQL pgSchema_, to be set already. Each call makes a
// separate, unconnected engine for the same database.
std::unique_ptr<TqorEngine> TestDatabase::NewEngine() const {
  if (kind_ == TestEngineKind::Postgres)
    return std::make_unique<QorPgEngine>(QorPgEngine::Settings::FromUrl(QUrl(databaseName_), pgSchema_));
  return MakeEngine(databaseName_);
}

void TestDatabase::Exec(const QString& sql) {
  if (pg_ != nullptr) {
    pg_->Exec(sql);
    return;
  }
  QSqlQuery query(QSqlDatabase::database(connectionName_));
  if (!query.exec(sql))
    throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
}

void TestDatabase::ExecAll(const QStringList& statements) {
  for (const QString& statement : statements) Exec(statement);
}

void TestDatabase::CreateLayouts() {
  ExecAll(SchemaStatements(SchemaLayout::EarlierRelease));
  ExecAll(SchemaStatements(SchemaLayout::CurrentRelease));
}

std::vector<QVariantList> TestDatabase::RowValues(const QString& sql) {
  if (pg_ != nullptr) return pg_->Rows(sql);
  return QtSqlRows(connectionName_, sql);
}

// Turns each row into one line, its values joined by bars, so that results can be compared as
// text. A null becomes <null> and stays distinct from an empty text: null, 7 and an empty text
// give "<null>|7|".
QStringList TestDatabase::Rows(const QString& sql) {
  QStringList rows;
  for (const QVariantList& row : RowValues(sql)) {
    QStringList values;
    for (const QVariant& value : row) {
      if (value.isNull())
        values << QStringLiteral("<null>");
      else if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        // Milliseconds appear only when they are not 0, the form in which the fixtures write
        // date-times as text.
        values << dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      } else if (value.metaType().id() == QMetaType::Double)
        values << QString::fromLatin1(FloatText(value.toDouble()));
      else
        values << value.toString();
    }
    rows << values.join(QLatin1Char('|'));
  }
  return rows;
}

void TestDatabase::CopyTablesFrom(const QString& sqlitePath, const QStringList& tables) {
  const QString from = QStringLiteral("copy-") + QUuid::createUuid().toString(QUuid::Id128);
  {
    QSqlDatabase source = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), from);
    source.setDatabaseName(sqlitePath);
    if (!source.open()) throw std::runtime_error(source.lastError().text().toStdString());
    if (pg_ != nullptr)
      CopyToServer(source, tables);
    else
      CopyToFile(source, tables);
  }
  QSqlDatabase::removeDatabase(from);
}

namespace {

// All the rows of one table of an SQLite file.
QSqlQuery AllRows(const QSqlDatabase& source, const QString& table) {
  QSqlQuery rows(source);
  if (!rows.exec(QStringLiteral("SELECT * FROM ") + table)) throw std::runtime_error(table.toStdString());
  return rows;
}

// Builds PostgreSQL's numbered marks or SQLite's question marks: three columns give ($1,$2,$3) or
// (?,?,?). No columns are named, so source and target tables must have the same column order.
QString InsertStatement(const QString& table, int columns, bool numbered) {
  QStringList marks;
  for (int i = 1; i <= columns; ++i) marks << (numbered ? QStringLiteral("$%1").arg(i) : QStringLiteral("?"));
  return QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table, marks.join(QLatin1Char(',')));
}

}  // namespace

void TestDatabase::CopyToServer(const QSqlDatabase& source, const QStringList& tables) {
  pg_->Exec(QStringLiteral("BEGIN"));
  try {
    for (const QString& table : tables) {
      QSqlQuery rows = AllRows(source, table);
      const int columns = rows.record().count();
      const QString insert = InsertStatement(table, columns, true);
      while (rows.next()) {
        QVariantList values;
        for (int i = 0; i < columns; ++i) values << rows.value(i);
        pg_->Exec(insert, values);
      }
    }
  } catch (const std::runtime_error&) {
    // PostgreSQL refuses further commands in a failed transaction until it is rolled back, so this
    // keeps the admin connection usable. Rows of tables already copied go as well.
    pg_->Exec(QStringLiteral("ROLLBACK"));
    throw;
  }
  pg_->Exec(QStringLiteral("COMMIT"));
}

void TestDatabase::CopyToFile(const QSqlDatabase& source, const QStringList& tables) {
  QSqlDatabase target = QSqlDatabase::database(connectionName_);
  // Without a transaction SQLite would commit every insert by itself, which is slow on a file.
  target.transaction();
  for (const QString& table : tables) {
    QSqlQuery rows = AllRows(source, table);
    const int columns = rows.record().count();
    QSqlQuery insert(target);
    insert.prepare(InsertStatement(table, columns, false));
    while (rows.next()) {
      // Positions count from 0 here, unlike the numbered marks. Every position is bound anew for
      // each row, so no value carries over from the row before.
      for (int i = 0; i < columns; ++i) insert.bindValue(i, rows.value(i));
      if (!insert.exec()) {
        target.rollback();
        throw std::runtime_error(insert.lastError().text().toStdString());
      }
    }
  }
  if (!target.commit()) throw std::runtime_error(target.lastError().text().toStdString());
}
