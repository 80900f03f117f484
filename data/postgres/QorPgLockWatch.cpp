/*
 * Finds out what a statement on another connection is waiting for by querying the server's lock
 * views over a second connection, since the watched one is busy with that statement. Look opens
 * the second connection on first need, asks about the watched server process and turns the single
 * row it gets into a Wait. Waiting and Reason word that result, known or not, through one shared
 * helper, so the progress line and the error agree. A second connection that fails to open or is
 * lost ends the looking for good.
 */
#include "data/postgres/QorPgLockWatch.h"

#include "data/qor/QorLockLimit.h"
#include "data/postgres/QorPgSession.h"

#include <QByteArray>
#include <QStringList>

#include <libpq-fe.h>

#include <vector>

namespace {

// The lock the process waits for, not yet granted: its table (for a row's
// lock, which names none, the table of the row lock the process holds
// while it waits), and of the sessions that block it the one holding a
// lock on that table, else the first.
constexpr char kWaitQuery[] =
    "SELECT CAST(CAST(COALESCE(w.relation, (SELECT t.relation FROM pg_catalog.pg_locks t WHERE t.pid = w.pid "
    "AND t.locktype = 'tuple' AND t.granted LIMIT 1)) AS pg_catalog.regclass) AS text), "
    "w.locktype IN ('transactionid', 'tuple'), b.pid, b.usename, b.application_name "
    "FROM pg_catalog.pg_locks w LEFT JOIN LATERAL ("
    "SELECT a.pid, a.usename, a.application_name FROM pg_catalog.pg_stat_activity a "
    "WHERE a.pid = ANY (pg_catalog.pg_blocking_pids(w.pid)) "
    "ORDER BY EXISTS (SELECT 1 FROM pg_catalog.pg_locks h WHERE h.pid = a.pid AND h.granted "
    "AND h.relation = w.relation) DESC, a.pid LIMIT 1) b ON true "
    "WHERE w.pid = CAST($1 AS integer) AND NOT w.granted LIMIT 1";

// The watch's own connection: told apart among the server's sessions, and
// never waiting long itself.
constexpr char kApplication[] = "kormil lock watch";
// Both limits are in milliseconds. Look blocks its caller, so they bound how long a slow server
// can hold it up.
constexpr char kOwnLimits[] = "-c statement_timeout=2000 -c lock_timeout=1000";

// Reads row 0 only. A null becomes an empty string, which SubjectOf leaves out of the holder's
// description.
QString Value(const PGresult* result, int column) {
  if (PQgetisnull(result, 0, column)) return QString();
  return QString::fromUtf8(PQgetvalue(result, 0, column), PQgetlength(result, 0, column));
}

// What is waited for, and whether its verb takes the singular (a table).
struct Subject {
  QString text;
  bool single = false;
};

Subject SubjectOf(const std::optional<QorPgLockWatch::Wait>& wait) {
  if (!wait) return {QStringLiteral("таблица или записи, нужные переносу, заняты другим сеансом"), false};
  QString text;
  bool single = false;
  // Tested before the row flag, because a row lock may come without a table name too.
  if (wait->table.isEmpty()) {
    text = QStringLiteral("данные, нужные переносу, заняты");
  } else if (wait->rows) {
    text = QStringLiteral("записи таблицы %1 заняты").arg(wait->table);
  } else {
    text = QStringLiteral("таблица %1 занята").arg(wait->table);
    single = true;
  }
  text += QStringLiteral(" другим сеансом");
  QStringList holder;
  if (!wait->pid.isEmpty()) holder << QStringLiteral("pid ") + wait->pid;
  if (!wait->user.isEmpty()) holder << QStringLiteral("пользователь ") + wait->user;
  if (!wait->application.isEmpty()) holder << QStringLiteral("программа ") + wait->application;
  if (!holder.isEmpty()) text += QStringLiteral(" (") + holder.join(QStringLiteral(", ")) + QLatin1Char(')');
  return {text, single};
}

}  // namespace

// The watched connection is borrowed: Close ends only the watch's own, and the watched one must
// still be valid at each Look.
QorPgLockWatch::QorPgLockWatch(pg_conn* watched) : watched_(watched) {}

QorPgLockWatch::~QorPgLockWatch() { Close(); }

void QorPgLockWatch::Close() {
  if (own_ != nullptr) PQfinish(own_);
  own_ = nullptr;
}

// The watched connection's settings as libpq holds them, but for the
// application's name and the limits of the watch's own.
bool QorPgLockWatch::Open() {
  if (own_ != nullptr) return true;
  if (unavailable_) return false;
  // Set first so that each early return below leaves it set, and later looks don't spend the
  // connection timeout again.
  unavailable_ = true;  // until it has been made
  PQconninfoOption* options = PQconninfo(watched_);
  if (options == nullptr) return false;
  std::vector<QByteArray> keys, values;
  QByteArray serverOptions = kOwnLimits;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr || *option->val == '\0') continue;
    const QByteArray key(option->keyword);
    if (key == "application_name" || key == "fallback_application_name" || key == "connect_timeout") continue;
    if (key == "options") {
      // The server lets a later -c override an earlier one, so the watch's limits go last: after
      // "-c lock_timeout=0", the appended 1000 wins.
      serverOptions = QByteArray(option->val) + ' ' + serverOptions;
      continue;
    }
    keys.push_back(key);
    values.push_back(option->val);
  }
  PQconninfoFree(options);
  keys.insert(keys.end(), {"application_name", "connect_timeout", "options"});
  values.insert(values.end(), {kApplication, "2", serverOptions});
  std::vector<const char*> keywords, texts;
  // These pointers borrow from keys and values, which must stay unchanged until the connection
  // call returns.
  for (size_t i = 0; i < keys.size(); ++i) {
    keywords.push_back(keys[i].constData());
    texts.push_back(values[i].constData());
  }
  keywords.push_back(nullptr);
  texts.push_back(nullptr);
  own_ = PQconnectdbParams(keywords.data(), texts.data(), 0);
  // libpq hands back an object even for a failed attempt, so it has to be closed here.
  if (PQstatus(own_) != CONNECTION_OK) {
    Close();
    return false;
  }
  unavailable_ = false;
  return true;
}

std::optional<QorPgLockWatch::Wait> QorPgLockWatch::Look() {
  if (!Open()) return std::nullopt;
  // libpq already holds this number, so nothing is sent on the busy connection.
  const QByteArray pid = QByteArray::number(PQbackendPID(watched_));
  const char* values[] = {pid.constData()};
  const QorPgResult result(PQexecParams(own_, kWaitQuery, 1, nullptr, values, nullptr, nullptr, 0));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    // A query that merely failed, say by its time limit, keeps the connection for the next look;
    // only a broken connection stops further ones.
    if (PQstatus(own_) == CONNECTION_BAD) {
      Close();
      unavailable_ = true;
    }
    return std::nullopt;
  }
  if (PQntuples(result.get()) == 0) return std::nullopt;
  Wait wait;
  wait.table = Value(result.get(), 0);
  wait.rows = Value(result.get(), 1) == QLatin1String("t");
  wait.pid = Value(result.get(), 2);
  wait.user = Value(result.get(), 3);
  wait.application = Value(result.get(), 4);
  return wait;
}

QString QorPgLockWatch::Waiting(const std::optional<Wait>& wait) {
  return QStringLiteral("Ожидание: ") + SubjectOf(wait).text + QStringLiteral("…");
}

QString QorPgLockWatch::Reason(const std::optional<Wait>& wait, int limitMs) {
  const Subject subject = SubjectOf(wait);
  // The arguments fill only the literal, so a percent sign in a table name stays as it is. The
  // ending agrees with the subject: "таблица … не освободилась", but "записи … не освободились".
  return subject.text +
         QStringLiteral(" и за %1 с не освободил%2; дождитесь конца работы того сеанса или завершите его и повторите "
                        "перенос")
             .arg(QorLockLimit::Seconds(limitMs), subject.single ? QStringLiteral("ась") : QStringLiteral("ись"));
}
