#pragma once

#include "data/qor/TqorEngine.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QSqlError;

// The engine over Qt SQL's ODBC driver ("QODBC") for any ODBC source. Each
// engine owns its own named connection. No password is ever given from
// here: the source takes what the data source or connection string holds,
// and every message is cleared of it. Changes are stored by one prepared
// statement per kind of change, executed per row.
class QorOdbcEngine : public TqorEngine {
 public:
  struct Settings {
    QString database;        // a DSN or a connection string
    QString connectOptions;  // as QSqlDatabase::setConnectOptions takes them

    // Gives a connection these settings: database and options.
    void ApplyTo(QSqlDatabase& db) const;
  };

  explicit QorOdbcEngine(Settings settings);
  ~QorOdbcEngine() override;
  QorOdbcEngine(const QorOdbcEngine&) = delete;
  QorOdbcEngine& operator=(const QorOdbcEngine&) = delete;

  QString Description() const override;
  // The data source's name; for a connection string without one, the file
  // or the database it names, else the string without its passwords.
  QString DatabaseTitle() const override;
  void Connect() override;
  void Disconnect() override;
  bool IsConnected() const override;
  void Select(const QString& sql, QorRowSet& rows) override;
  void Store(const QorChangeSet& changes) override;
  QString QuoteIdentifier(const QString& name) const override;
  std::optional<bool> KeyIsUnique(const QString& table, const QStringList& columns) override;
  void BeginCommand() override;
  void EndCommand(bool commit) override;
  bool CommandLost() const override;
  bool HasTransactions() const override;
  // The file of the SQLite ODBC driver's database, which is copied as the
  // embedded engine copies its own; empty for any other source.
  QString DatabaseFile() const override;
  void BackUpTo(const QString& path) override;
  QString NoCopyReason() const override;
  QString DbmsName() const override;
  // The driver gives doubles as texts of fifteen significant digits.
  int RealDigits() const override { return 15; }
  QStringList QueryColumns(const QString& sql) override;
  std::optional<QStringList> TableColumns(const QString& table) override;

 private:
  // The ODBC table a change set is stored into, as the source spells it.
  struct Target {
    QString name;    // for messages
    QString quoted;  // quoted
    // By column of the row set, quoted; empty for columns not stored.
    std::vector<QString> columns;
  };

  void BeginStore(const QString& saving);
  void KeepStore(const QString& saving);
  void UndoStore();
  QSqlDatabase& Connection();
  QString Safe(const QString& text) const;
  // Throws "what: the error's text", then after, cleared of passwords.
  [[noreturn]] void Fail(const QString& what, const QSqlError& error, const QString& after = QString()) const;
  QSqlQuery Prepare(const QString& sql, const Target& target);

  // ODBC: every table or view whose name is equal to the given one,
  // ignoring letter case.
  QStringList OdbcTablesNamed(const QString& table) const;
  Target ResolveTarget(const QorChangeSet& changes);
  std::optional<QStringList> OdbcTableColumns(const QString& table);
  // The rows a replacing change set deletes before its batches.
  void DeleteReplaced(const QorChangeSet& changes, const Target& target);
  void StorePerRow(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target);

  Settings settings_;
  QString connectionName_;
  QSqlDatabase db_;
  // ODBC: the source's quote character for identifiers.
  QChar quote_ = QLatin1Char('"');
  // ODBC: texts are read as the driver's stored bytes (see QorOdbcSelect).
  bool textBytes_ = false;
  // ODBC: the DBMS the source names.
  QString odbcDbms_;
  // The statements of the running Store, kept until its transaction ends.
  std::vector<QSqlQuery> statements_;
  bool storeSavepoint_ = false;  // the store under way is a savepoint of the command's transaction
};
