#pragma once

#include "data/qor/TqorEngine.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <vector>

class QSqlError;

// The engine over Qt SQL for PostgreSQL ("QPSQL") and any ODBC source
// ("QODBC"). Each engine owns its own named connection. No password is ever
// given from here: PostgreSQL takes PGPASSWORD or the password file through
// libpq, ODBC takes what the data source or connection string holds, and
// every message is cleared of it.
//
// PostgreSQL stores inserts through COPY (or multi-row INSERT statements),
// updates and deletes as one statement per chunk of rows whose values travel
// as one JSON parameter typed by the table's own row type. ODBC sources get
// one prepared statement per kind of change, executed per row.
class QorQtSqlEngine : public TqorEngine {
 public:
  struct Settings {
    QString driver;          // "QPSQL" or "QODBC"
    QString database;        // PostgreSQL database name; for ODBC a DSN or a connection string
    QString host;            // PostgreSQL
    int port = -1;           // PostgreSQL; -1 for the default
    QString user;            // PostgreSQL
    QString connectOptions;  // as QSqlDatabase::setConnectOptions takes them
    // PostgreSQL: inserts through COPY; false: multi-row INSERT statements.
    bool copyInserts = true;

    // The PostgreSQL server of "postgresql://user@host:port/dbname"; with a
    // schema, unquoted names are looked up there.
    static Settings Postgres(const QUrl& url, const QString& schema = QString());
    // Gives a connection these settings: database, host, port, user, options.
    void ApplyTo(QSqlDatabase& db) const;
  };

  explicit QorQtSqlEngine(Settings settings);
  ~QorQtSqlEngine() override;
  QorQtSqlEngine(const QorQtSqlEngine&) = delete;
  QorQtSqlEngine& operator=(const QorQtSqlEngine&) = delete;

  QString Description() const override;
  void Connect() override;
  void Disconnect() override;
  bool IsConnected() const override;
  void Select(const QString& sql, QorRowSet& rows) override;
  void Store(const QorChangeSet& changes) override;

 private:
  // The table a change set is stored into, as the database spells it.
  struct Target {
    QString name;            // for messages
    QString quoted;          // schema-qualified where needed, quoted
    // By column of the row set, empty for columns not stored: the names as
    // the table spells them, and quoted.
    std::vector<QString> names;
    std::vector<QString> columns;
    std::vector<bool> utc;  // timestamptz columns, whose date-times are UTC
  };

  bool IsPostgres() const;
  QSqlDatabase& Connection();
  QString Safe(const QString& text) const;
  [[noreturn]] void Fail(const QString& what, const QSqlError& error) const;
  QSqlQuery Prepare(const QString& sql, const Target& target);
  void Exec(QSqlQuery& query, const Target& target);

  Target ResolveTarget(const QorChangeSet& changes);
  void ResolvePostgresTable(const QString& table, Target& target, QString& oid);
  void ResolveOdbcTable(const QString& table, Target& target);
  void ResolveColumns(const QorChangeSet& changes, const QStringList& actual, const QList<bool>& zoned,
                      Target& target) const;
  std::vector<int> UsedColumns(const QorChangeSet& changes) const;

  void StoreBatch(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target);
  void InsertCopy(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target);
  void InsertMultiRow(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target);
  void InsertChunk(QSqlQuery& query, const QorChangeSet& changes, const QorChangeBatch& batch,
                   size_t first, size_t count, const Target& target);
  void StoreJsonChunks(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target);
  void StoreJsonChunk(QSqlQuery& query, const QorChangeSet& changes, const QorChangeBatch& batch,
                      const Target& target, const std::vector<uint32_t>& items);
  void StorePerRow(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target);
  void CheckOneEach(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target,
                    const std::vector<uint32_t>& items, const QStringList& found) const;

  Settings settings_;
  QString connectionName_;
  QSqlDatabase db_;
  // The statements of the running Store, kept until its transaction ends:
  // PostgreSQL cannot free a prepared statement inside a failed transaction.
  std::vector<QSqlQuery> statements_;
};
