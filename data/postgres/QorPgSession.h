#pragma once

#include "data/postgres/QorPgLockWatch.h"
#include "data/postgres/QorPgTimeouts.h"
#include "data/qor/QorProgress.h"
#include "data/store/QorRowSet.h"
#include "data/qor/TqorError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;

struct QorPgResultDeleter {
  void operator()(pg_result* result) const;
};
using QorPgResult = std::unique_ptr<pg_result, QorPgResultDeleter>;

// The statements of the PostgreSQL engine on a libpq connection it does not
// own. Every statement goes through the extended query protocol, which runs
// exactly one statement per call: a text that holds two is refused by the
// server. Values travel as parameters, never inside the text; identifiers
// are quoted by QorSql::QuoteIdentifier. The server's notices and warnings are
// collected instead of being printed, and go with the reason of a failure.
//
// A statement waits for a lock that another session holds no longer than
// the lock timeout; while it waits, what it waits for is told to the
// progress's listener, and when it gives up, the reason names it
// (TqorLockError). A statement the server ends by a limit of its own
// (statement_timeout, an idle session's timeouts) fails with a reason that
// names that limit (QorPgTimeouts), also where the server closed the
// connection with it.
class QorPgSession {
 public:
  using Param = std::optional<QByteArray>;  // nullopt is NULL
  // Rewrites a reason before it is thrown (explanations, secrets blotted).
  using Explain = std::function<QString(const QString&)>;

  // progress counts the rows of each Select.
  QorPgSession(pg_conn* connection, Explain explain, QorProgress& progress);
  ~QorPgSession();
  QorPgSession(const QorPgSession&) = delete;
  QorPgSession& operator=(const QorPgSession&) = delete;

  // A name as the server reads it unquoted: ASCII letters in lower case.
  static QString FoldUnquoted(const QString& name);
  // Why a statement failed when the server's end of the connection is gone.
  static QString ConnectionLostReason(bool withAdvice);
  bool ConnectionLost() const;

  // The server's lock_timeout for this session, in milliseconds.
  void SetLockTimeout(int milliseconds);
  // Asks the server for the session's other limits, which the reasons of
  // the statements it ends by them name; a limit that cannot be read is
  // named without its value.
  void ReadServerTimeouts();
  // Whether the last failure was the server closing the connection by a
  // limit of its own before the statement ran (an idle session's timeout):
  // the statement did nothing, and the transaction open then is gone.
  bool EndedBeforeStatement() const { return endedBeforeStatement_; }
  // Whether a transaction is open and can go on: not ended, not aborted by
  // a failed statement, the connection not lost.
  bool TransactionGoesOn() const;

  // Runs one statement; throws TqorError "what: reason" unless it succeeds.
  QorPgResult Exec(const QString& what, const QString& sql, const std::vector<Param>& params = {});
  // Runs one query and appends its columns and rows to an empty row set,
  // each value decoded by its column's type (see QorPgLoadColumn); a query
  // that can stand in COPY ( ... ) TO STDOUT is read that way, as one
  // stream.
  void Select(const QString& sql, QorRowSet& rows);
  // The names of the columns one query would give, from the server's
  // description of it prepared as the unnamed statement, which is never run.
  QStringList Describe(const QString& sql);

  // COPY … FROM STDIN: start, data in pieces, end with the rows counted.
  void StartCopy(const QString& what, const QString& sql);
  void PutCopyData(const QString& what, const QByteArray& data);
  // Ends the data (abandons it when aborted) and gives the rows the server
  // took in; throws on failure.
  qint64 EndCopy(const QString& what, bool aborted = false);

  // Whether COPY's binary form may be used: the server counts date-times
  // in whole microseconds, as every server since version 10 does (older
  // ones could be built to count them as floating-point seconds).
  bool BinaryCopyAllowed() const;

  // Rows a statement inserted, updated or deleted, by its command tag.
  static qint64 RowsAffected(const pg_result* result);

 private:
  // Why a statement failed, and whether it gave up waiting for a lock.
  struct Failure {
    QString reason;
    bool lock = false;
    bool endsSession = false;  // the server closed the connection by a limit the reason names
    TqorErrorFacts facts;
  };

  // What the server told of a failed statement by its codes and fields.
  TqorErrorFacts FactsOf(const pg_result* result) const;

  static void ReceiveNotice(void* self, const pg_result* result);
  [[noreturn]] void Fail(const QString& what, const QString& reason);
  [[noreturn]] void Fail(const QString& what, const Failure& failure);
  QString Message(const pg_result* result) const;
  Failure FailureOf(const pg_result* result) const;
  void DrainResults();
  void Settle();
  // Waits until the answer to what was sent can be read without waiting,
  // watching meanwhile for a lock the statement waits for (lockWait_,
  // cleared as each statement is sent).
  void Await();
  void LookForLockWait();
  // The answer to what was sent: its last result, or the one that begins
  // a COPY.
  QorPgResult Answer();
  // The server's description of a query prepared alone as the unnamed
  // statement: its columns' names, types and tables.
  QorPgResult Described(const QByteArray& query);
  bool SelectByCopy(const QByteArray& query, const QByteArray& copy, QorRowSet& rows);
  void SelectByRows(const QByteArray& text, QorRowSet& rows);

  pg_conn* connection_;
  Explain explain_;
  QorProgress& progress_;
  QStringList notices_;
  int lockTimeout_;
  QorPgLockWatch watch_;
  std::optional<QorPgLockWatch::Wait> lockWait_;  // what the last statement was seen waiting for
  QorPgTimeouts timeouts_;
  // The SQLSTATE of a fatal error the server sent while no statement was
  // under way (libpq passes it on as a notice): why it closed the connection.
  QByteArray fatalState_;
  QString fatalWords_;
  QByteArray sent_;  // the last statement sent, which the server's positions point into
  bool endedBeforeStatement_ = false;
};
