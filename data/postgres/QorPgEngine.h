#pragma once

#include "data/qor/TqorEngine.h"
#include "data/qor/TqorErrorKind.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

struct pg_conn;
class QorPgSession;

// The engine of a PostgreSQL server, on libpq alone: it opens its own
// connection and owns it. libpq takes the password from PGPASSWORD or the
// password file; a password the user typed is given for one connect only
// (ConnectWithPassword) and forgotten at its end. Every message is cleared
// of them.
// Every statement goes through QorPgSession; stores through QorPgWriter.
class QorPgEngine : public TqorEngine {
 public:
  struct Settings {
    QString host;
    int port = -1;  // -1 for the default
    QString user;
    QString database;
    // libpq's connection parameters beyond these, "keyword=value" parts
    // separated by ';' or blanks.
    QString connectOptions;
    // The schema unquoted names are looked up in, when not the server's
    // own search path.
    QString schema;
    // Inserts through COPY; false: multi-row INSERT statements.
    bool copyInserts = true;

    // The server of "postgresql://user@host:port/dbname"; with a schema,
    // unquoted names are looked up there.
    static Settings FromUrl(const QUrl& url, const QString& schema = QString());
  };

  explicit QorPgEngine(Settings settings);
  ~QorPgEngine() override;
  QorPgEngine(const QorPgEngine&) = delete;
  QorPgEngine& operator=(const QorPgEngine&) = delete;

  QString Description() const override;
  // "база на сервер:порт".
  QString DatabaseTitle() const override;
  void Connect() override;
  void ConnectWithPassword(const QString& password) override;
  void Disconnect() override;
  bool IsConnected() const override;
  void Select(const QString& sql, QorRowSet& rows) override;
  void Store(const QorChangeSet& changes) override;
  QString QuoteIdentifier(const QString& name) const override;
  std::optional<bool> KeyIsUnique(const QString& table, const QStringList& columns) override;
  void BeginCommand() override;
  void EndCommand(bool commit) override;
  bool CommandLost() const override;
  QString DbmsName() const override { return QStringLiteral("PostgreSQL"); }
  // The digits the dataset layer has always been told for PostgreSQL, so
  // that its comparisons of doubles read back stay as they were.
  int RealDigits() const override { return 15; }
  QStringList QueryColumns(const QString& sql) override;
  std::optional<QStringList> TableColumns(const QString& table) override;
  std::vector<ColumnType> CoarseDateTimeColumns(const QString& table, const QStringList& columns) override;
  std::unique_ptr<TqorEngine> Reader() const override;

 private:
  struct ConnectionDeleter {
    void operator()(pg_conn* connection) const;
  };

  QorPgSession& Session();
  QString Safe(const QString& text) const;
  // Throws the reason libpq gives for a connection that failed to open
  // (none at all: out of memory), of the kind given.
  [[noreturn]] void FailToConnect(pg_conn* connection, TqorErrorKind kind) const;

  Settings settings_;
  // The password typed for the connect under way; empty otherwise.
  QString typedPassword_;
  bool passwordTyped_ = false;  // the connection was opened with one
  std::unique_ptr<pg_conn, ConnectionDeleter> connection_;
  std::unique_ptr<QorPgSession> session_;
};
