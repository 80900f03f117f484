#pragma once

#include "data/qor/TqorDatabase.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <memory>
#include <string>
#include <vector>

class PgAdminConnection;
class QSqlDatabase;

// The engines the dataset layer is tested on.
enum class TestEngineKind { Sqlite, Postgres, Odbc };

std::string EngineName(TestEngineKind kind);
std::vector<TestEngineKind> AllTestEngines();

// The values of the rows of a query on the Qt SQL connection of that name;
// throws std::runtime_error on failure.
std::vector<QVariantList> QtSqlRows(const QString& connectionName, const QString& sql);

// A fresh, empty database of one engine for one test, with its own
// connection. SQLite and ODBC (the SQLite ODBC driver) use a new file in a
// temporary folder; PostgreSQL uses a new schema in the server named by the
// environment variable KORMIL_TEST_PG ("postgresql://user@host:port/db"),
// dropped again at the end.
class TestDatabase {
 public:
  explicit TestDatabase(TestEngineKind kind);
  // PostgreSQL: the test's schema gets a name that starts with the given
  // text (any characters at all) and ends in a random part.
  TestDatabase(TestEngineKind kind, const QString& schemaPrefix);
  ~TestDatabase();

  // Empty when the engine can be used; otherwise why not. In CI (CI=true) a
  // test must fail on this instead of skipping.
  const QString& Unavailable() const { return unavailable_; }
  TestEngineKind Kind() const { return kind_; }
  // The name the program takes with --database.
  const QString& DatabaseName() const { return databaseName_; }
  // PostgreSQL: the test's schema, as it is named (unquoted).
  const QString& Schema() const { return pgSchema_; }
  // The connection, connected, made the global qorDB for the test's life.
  TqorDatabase& Database() { return *database_; }
  // A new engine for the test's database, as the connection's was made, not
  // yet connected.
  std::unique_ptr<TqorEngine> NewEngine() const;

  // Runs statements outside the dataset layer (fixtures and checks), in the
  // test's own database or schema; throws std::runtime_error on failure.
  void Exec(const QString& sql);
  void ExecAll(const QStringList& statements);
  // Creates the tables of both releases, empty.
  void CreateLayouts();
  // The rows of a query as text: each row its values joined by '|', null as
  // "<null>", date-times as 'YYYY-MM-DD HH:MM:SS', floats shortest.
  QStringList Rows(const QString& sql);
  // Copies the rows of tables of an SQLite file into the tables of the same
  // names here, with bound values, in one transaction; throws on failure.
  void CopyTablesFrom(const QString& sqlitePath, const QStringList& tables);

 private:
  void OpenSqlite(bool viaOdbc);
  void OpenPostgres(const QString& schemaPrefix);
  // The values of a query's rows on the test's own connection.
  std::vector<QVariantList> RowValues(const QString& sql);
  // The rows of tables of an open SQLite file into the server's tables or
  // the file's of the same names.
  void CopyToServer(const QSqlDatabase& source, const QStringList& tables);
  void CopyToFile(const QSqlDatabase& source, const QStringList& tables);

  TestEngineKind kind_;
  QString unavailable_;
  QString databaseName_;
  QString sqlitePath_;
  QString pgSchema_;
  QString connectionName_;  // SQLite and ODBC: the Qt SQL connection to the file
  std::unique_ptr<PgAdminConnection> pg_;  // PostgreSQL: the connection to the server
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<TqorDatabase> database_;
  TqorDatabase* previous_ = nullptr;
};

// Skips the test (or fails it in CI) when the database cannot be used.
#define REQUIRE_TEST_DATABASE(db)                                               \
  do {                                                                          \
    if (!(db).Unavailable().isEmpty()) {                                        \
      if (qEnvironmentVariable("CI") == QLatin1String("true"))                  \
        FAIL() << (db).Unavailable().toStdString();                             \
      else                                                                      \
        GTEST_SKIP() << (db).Unavailable().toStdString();                       \
    }                                                                           \
  } while (0)
