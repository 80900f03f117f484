#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <vector>

struct pg_conn;

// A connection of a test's or a benchmark's own to a PostgreSQL server, on
// libpq, apart from the engine it checks: it makes and drops schemas, runs
// fixtures and reads rows back. Every failure throws std::runtime_error
// with the server's words.
//
// Rows are read back as the tests have always compared them: each value a
// QVariant of its column's type (booleans bool; smallint, integer and the
// system's regproc, xid and cid int; bigint qlonglong, or qulonglong when
// not negative; numeric, real and double double; date QDate; time QTime;
// timestamp QDateTime in local time; bytea QByteArray; anything else its
// text as a QString). A NULL is a null QVariant of the column's type; a
// value that cannot be read so is an invalid date, time or QVariant.
class PgAdminConnection {
 public:
  // Connects to the server of "postgresql://user@host:port/dbname". No
  // password is given from here: libpq takes PGPASSWORD or the password
  // file.
  explicit PgAdminConnection(const QUrl& url);
  ~PgAdminConnection();
  PgAdminConnection(const PgAdminConnection&) = delete;
  PgAdminConnection& operator=(const PgAdminConnection&) = delete;

  // Runs a text of one statement or several.
  void Exec(const QString& sql) const;
  // Runs one statement with the values bound to $1, $2, …: a null QVariant
  // is NULL, a QByteArray goes as binary data, any other value as its text.
  void Exec(const QString& sql, const QVariantList& values) const;
  // The rows of a query; none for a statement that gives no rows.
  std::vector<QVariantList> Rows(const QString& sql) const;

 private:
  struct ConnectionDeleter {
    void operator()(pg_conn* connection) const;
  };

  std::unique_ptr<pg_conn, ConnectionDeleter> connection_;
};
