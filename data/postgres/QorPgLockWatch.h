#pragma once

#include <QString>

#include <optional>

struct pg_conn;

// What a statement of a PostgreSQL connection waits for, asked of the
// server while the statement runs: the lock its server process waits for,
// and the session that holds it. The server is asked on a second
// connection of the watch's own, made with the watched one's settings (its
// password among them, which stays inside libpq) the first time it is
// needed, and kept; one that cannot be made leaves nothing known, and is
// not tried again.
class QorPgLockWatch {
 public:
  struct Wait {
    // The table whose lock, or one of whose rows' locks, is waited for;
    // empty when the server does not name one.
    QString table;
    bool rows = false;  // a row's lock (another transaction changes it), not the table's
    // The session that holds it, where the server tells it: its server
    // process, user and application.
    QString pid, user, application;
  };

  explicit QorPgLockWatch(pg_conn* watched);
  ~QorPgLockWatch();
  QorPgLockWatch(const QorPgLockWatch&) = delete;
  QorPgLockWatch& operator=(const QorPgLockWatch&) = delete;

  // What the watched connection's server process waits for now: none when
  // it waits for no lock, or when the server cannot be asked.
  std::optional<Wait> Look();

  // The wait as the progress line tells it while it lasts: "Ожидание:
  // таблица bf_s занята другим сеансом (pid 4711, пользователь alice,
  // программа psql)…".
  static QString Waiting(const std::optional<Wait>& wait);
  // Why a statement gave up after waiting for the limit: what it waited
  // for (a lock of some table or row when that is not known) and what to do.
  static QString Reason(const std::optional<Wait>& wait, int limitMs);

 private:
  bool Open();
  void Close();

  pg_conn* watched_;
  pg_conn* own_ = nullptr;
  bool unavailable_ = false;
};
