/*
 * Holds the process by a handshake over a file: the file is put in place with a short text, and
 * the thread sleeps until somebody removes it or the time limit passes. What to hold is kept in
 * two function-local statics, one for saves and one for backups, each filled from the environment
 * on first use. A hook that matches empties its static before it waits, so later calls return at
 * once until ReadAgain fills both anew.
 */
#include "data/qor/QorSaveHook.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <chrono>
#include <optional>
#include <thread>

namespace {

constexpr char kVariable[] = "KORMIL_PAUSE_INSIDE_SAVE";
constexpr char kBackupVariable[] = "KORMIL_PAUSE_INSIDE_BACKUP";
constexpr qint64 kLongestHoldMs = 120000;
constexpr std::chrono::milliseconds kPoll(10);

struct Hold {
  QString table;  // empty: the first save, whatever its table
  QString file;
};

std::optional<Hold> HoldFromEnvironment() {
  const QString value = qEnvironmentVariable(kVariable);
  if (value.isEmpty()) return std::nullopt;
  // "ORDERS:/tmp/hold" gives the table ORDERS and the file /tmp/hold. "/tmp/hold" does not match,
  // as a table name cannot begin with a slash, and the whole value is then the file.
  static const QRegularExpression tableAndFile(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*):(.+)$"));
  const QRegularExpressionMatch match = tableAndFile.match(value);
  if (match.hasMatch()) return Hold{match.captured(1), match.captured(2)};
  return Hold{QString(), value};
}

// Where the backup copy is held: after so many pages, or once it is whole
// (pages < 0).
struct BackupHold {
  int pages = -1;
  QString file;
};

std::optional<BackupHold> BackupHoldFromEnvironment() {
  static const QRegularExpression pointAndFile(QStringLiteral("^(\\d+|whole):(.+)$"));
  // An unset variable reads as an empty text, which does not match, so there is no hold.
  // "12:/tmp/b" gives 12 pages, "whole:/tmp/b" gives -1.
  const QRegularExpressionMatch match = pointAndFile.match(qEnvironmentVariable(kBackupVariable));
  if (!match.hasMatch()) return std::nullopt;
  const QString point = match.captured(1);
  return BackupHold{point == QLatin1String("whole") ? -1 : point.toInt(), match.captured(2)};
}

std::optional<BackupHold>& TheBackupHold() {
  static std::optional<BackupHold> hold = BackupHoldFromEnvironment();
  return hold;
}

std::optional<Hold>& TheSaveHold() {
  static std::optional<Hold> hold = HoldFromEnvironment();
  return hold;
}

// Writes the text (a table's name, a copy's path) under a temporary name
// first, so that whoever waits for the file never reads it half written.
bool Announce(const QString& file, const QString& text) {
  const QString partial = file + QStringLiteral(".part");
  QFile out(partial);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const bool written = out.write(text.toUtf8()) >= 0 && out.flush();
  out.close();
  // QFile::rename refuses to replace an existing file, so one left at this path has to go first.
  QFile::remove(file);
  return written && QFile::rename(partial, file);
}

void WaitWhileExists(const QString& file) {
  QElapsedTimer held;
  held.start();
  while (QFile::exists(file) && held.elapsed() < kLongestHoldMs) std::this_thread::sleep_for(kPoll);
}

}  // namespace

void QorSaveHook::InsideSave(const QString& table) {
  std::optional<Hold>& hold = TheSaveHold();
  if (!hold) return;
  if (!hold->table.isEmpty() && hold->table.compare(table, Qt::CaseInsensitive) != 0) return;
  // Copied out because the reset below destroys the Hold that owns the text.
  const QString file = hold->file;
  hold.reset();  // once per process
  if (Announce(file, table)) WaitWhileExists(file);
}

void QorSaveHook::InsideBackup(const QString& path, int pagesCopied) {
  std::optional<BackupHold>& hold = TheBackupHold();
  // A negative page count belongs to BackupWritten, which in turn passes over holds with a count.
  if (!hold || hold->pages < 0 || pagesCopied < hold->pages) return;
  const QString file = hold->file;
  hold.reset();
  if (Announce(file, path)) WaitWhileExists(file);
}

void QorSaveHook::ReadAgain() {
  TheSaveHold() = HoldFromEnvironment();
  TheBackupHold() = BackupHoldFromEnvironment();
}

void QorSaveHook::BackupWritten(const QString& path) {
  std::optional<BackupHold>& hold = TheBackupHold();
  if (!hold || hold->pages >= 0) return;
  const QString file = hold->file;
  hold.reset();
  if (Announce(file, path)) WaitWhileExists(file);
}
