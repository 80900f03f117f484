/*
 * Copies an SQLite database into another file with SQLite's online backup, from an open connection
 * or from a file opened here read-only. The file variant opens its source and hands it to the
 * connection variant, which opens the target, copies in steps and pauses between them while a lock
 * stands in the way. Scope guards close the handles opened here, and failures leave as exceptions
 * whose text names the target path.
 */
#include "data/sqlite/QorSqliteBackup.h"

#include "data/qor/QorLockLimit.h"
#include "data/qor/QorSaveHook.h"
#include "data/qor/TqorError.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <sqlite3.h>

namespace {

// Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT, 517, gives 517 &
// 0xff = 5, SQLITE_BUSY.
bool IsBusy(int extendedCode) {
  const int code = extendedCode & 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

QString Said(sqlite3* db, int rc) { return QString::fromUtf8(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)); }

}  // namespace

QString QorSqliteBusyReason(int busyTimeoutMs) {
  return QStringLiteral(
             "база данных занята другой программой, которая работает с ней, и за %1 с не освободилась; "
             "дождитесь конца ее работы или закройте ее и повторите перенос")
      .arg(QorLockLimit::Seconds(busyTimeoutMs));
}

void QorSqliteBackUp(sqlite3& source, const QString& path, int busyTimeoutMs) {
  const QString what = QStringLiteral("Резервная копия %1").arg(path);
  sqlite3* copy = nullptr;
  const int opened = sqlite3_open_v2(path.toUtf8().constData(), &copy,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Set before the check, since a failed open can still leave a handle to close.
  const auto close = qScopeGuard([&] { sqlite3_close_v2(copy); });
  if (opened != SQLITE_OK) throw TqorError(what + QStringLiteral(": ") + Said(copy, opened));
  if (sqlite3_exec(copy, "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw TqorError(what + QStringLiteral(": ") + Said(copy, SQLITE_ERROR));
  sqlite3_backup* backup = sqlite3_backup_init(copy, "main", &source, "main");
  if (backup == nullptr) throw TqorError(what + QStringLiteral(": ") + Said(copy, SQLITE_ERROR));
  int rc = SQLITE_OK;
  QElapsedTimer step, busy;
  for (step.start(); (rc = sqlite3_backup_step(backup, 1024)) == SQLITE_OK || IsBusy(rc); step.start()) {
    if (rc == SQLITE_OK) {
      busy.invalidate();
    } else {
      // The wait counts from the start of the first refused step, so time spent inside that step
      // counts too; a step that succeeds resets it.
      if (!busy.isValid()) busy = step;
      if (busy.elapsed() >= busyTimeoutMs) break;
      sqlite3_sleep(20);
    }
    QorSaveHook::InsideBackup(path, sqlite3_backup_pagecount(backup) - sqlite3_backup_remaining(backup));
  }
  // Comes before both throws, as the backup must end before the guard closes the copy.
  sqlite3_backup_finish(backup);
  if (IsBusy(rc)) throw TqorLockError(what + QStringLiteral(": ") + QorSqliteBusyReason(busyTimeoutMs));
  if (rc != SQLITE_DONE) throw TqorError(what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errstr(rc)));
}

void QorSqliteBackUpFile(const QString& file, const QString& path, int busyTimeoutMs) {
  sqlite3* source = nullptr;
  const int opened =
      sqlite3_open_v2(file.toUtf8().constData(), &source, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  const auto close = qScopeGuard([&] { sqlite3_close_v2(source); });
  if (opened != SQLITE_OK)
    throw TqorError(QStringLiteral("Резервная копия %1: %2: %3").arg(path, file, Said(source, opened)));
  QorSqliteBackUp(*source, path, busyTimeoutMs);
}
