#include "transfer/BackupCopy.h"

#include "transfer/SystemFailure.h"

#include "data/qor/QorSaveHook.h"
#include "data/qor/TqorEngine.h"
#include "data/qor/TqorError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStorageInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Held in a function so that it exists at first use; while empty, the real storage is asked.
BackupCopy::FreeSpaceProbe& Probe() {
  static BackupCopy::FreeSpaceProbe probe;
  return probe;
}

int64_t FreeSpace(const QString& folder) {
  if (Probe()) return Probe()(folder);
  const QStorageInfo storage(folder);
  // -1 means unknown, and Take then goes ahead without the space check.
  return storage.isValid() ? storage.bytesAvailable() : -1;
}

// What a copy needs: the database and its write-ahead log, which the copy
// takes in.
int64_t BytesToCopy(const QString& databaseFile) {
  const QFileInfo wal(databaseFile + QStringLiteral("-wal"));
  return QFileInfo(databaseFile).size() + (wal.exists() ? wal.size() : 0);
}

QString Megabytes(int64_t bytes) {
  return QLocale(QLocale::Russian).toString(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) +
         QStringLiteral(" МБ");
}


QString Stamp(const QDateTime& at) { return at.toString(QStringLiteral("yyyyMMdd-HHmmss")); }

// An exclusive lock on an open file, or false at once when another open
// file holds one. A copy in progress holds it on its temporary file until
// the copy has its final name.
bool LockAtOnce(QFile& file) { return ::flock(file.handle(), LOCK_EX | LOCK_NB) == 0; }

// Makes the folder's entries (a file's new name) durable on disk. A file
// system that cannot sync a folder (EINVAL) has nothing to make durable.
bool SyncFolder(const QString& folder, int& error) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  error = errno;
  ::close(fd);
  return synced;
}

// Gives a file a new name in its folder unless the name is taken, which is
// never replaced: atomically where the file system can (a rename that
// refuses to replace, else a second link), else after a check. False with
// error EEXIST when the name is taken.
bool RenameUnlessTaken(const QString& from, const QString& to, int& error) {
  const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    error = errno;
    return false;
  }
  if (::link(source.constData(), target.constData()) == 0) {
    ::unlink(source.constData());
    return true;
  }
  if (errno == EEXIST || QFileInfo::exists(to)) {
    error = EEXIST;
    return false;
  }
  if (::rename(source.constData(), target.constData()) == 0) return true;
  error = errno;
  return false;
}

}  // namespace

void BackupCopy::SetFreeSpaceProbe(FreeSpaceProbe probe) { Probe() = std::move(probe); }

QString BackupCopy::FreePath(const QString& databaseFile, const QDateTime& at) {
  const QFileInfo database(databaseFile);
  const QString stem =
      database.dir().filePath(database.completeBaseName() + kCopyMarker + Stamp(at));
  QString path = stem + QStringLiteral(".db");
  for (int n = 2; QFileInfo::exists(path); ++n) path = stem + QStringLiteral("-%1.db").arg(n);
  return path;
}

QString BackupCopy::FreeTemporaryPath(const QString& databaseFile, const QDateTime& at) {
  const QFileInfo database(databaseFile);
  const QString stem = database.dir().filePath(database.fileName() + kInProgressMarker + Stamp(at));
  QString path = stem + QStringLiteral(".tmp");
  for (int n = 2; QFileInfo::exists(path); ++n) path = stem + QStringLiteral("-%1.tmp").arg(n);
  return path;
}

// The temporary files of this database's copies that no running copy
// holds: what killed runs left. The name is matched as text, not as a
// pattern, so that a database's name with wildcards in it matches nothing
// else.
void BackupCopy::RemoveLeftovers(const QString& databaseFile) {
  const QFileInfo database(databaseFile);
  const QString prefix = database.fileName() + kInProgressMarker;
  static const QRegularExpression stampAndSuffix(
      QRegularExpression::anchoredPattern(QStringLiteral("\\d{8}-\\d{6}(-\\d+)?\\.tmp")));
  const QDir folder = database.dir();
  for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
    if (!name.startsWith(prefix) || !stampAndSuffix.match(name.mid(prefix.size())).hasMatch())
      continue;
    const QString path = folder.filePath(name);
    QFile leftover(path);
    if (!leftover.open(QIODevice::ReadOnly) || !LockAtOnce(leftover)) continue;
    if (QFile::remove(path)) removed_ << path;
  }
}

const QString BackupCopy::kCopyMarker = QStringLiteral(".before-migration-");
const QString BackupCopy::kInProgressMarker = QStringLiteral(".backup-in-progress-");

bool BackupCopy::IsCopyName(const QString& fileName) {
  static const QRegularExpression copy(QRegularExpression::escape(kCopyMarker) + QStringLiteral(".*\\.db$|") +
                                       QRegularExpression::escape(kInProgressMarker) + QStringLiteral(".*\\.tmp$"));
  return copy.match(fileName).hasMatch();
}

bool BackupCopy::Take(TqorEngine& engine, const QDateTime& at) {
  path_.clear();
  problem_.clear();
  removed_.clear();
  const QString databaseFile = engine.DatabaseFile();
  const QString folder = QFileInfo(databaseFile).absolutePath();
  RemoveLeftovers(databaseFile);
  const int64_t needed = BytesToCopy(databaseFile), free = FreeSpace(folder);
  if (free >= 0 && free < needed) {
    problem_ = QStringLiteral("в папке %1 нет места для резервной копии: нужно %2, свободно %3. Освободите место "
                              "или снимите отметку \"Сделать резервную копию\"")
                   .arg(QDir::toNativeSeparators(folder), Megabytes(needed), Megabytes(free));
    return false;
  }
  return WriteCopy(engine, databaseFile, at);
}

bool BackupCopy::WriteCopy(TqorEngine& engine, const QString& databaseFile, const QDateTime& at) {
  // The temporary file is made here, so that a name taken meanwhile is
  // never written over.
  const QString temporary = FreeTemporaryPath(databaseFile, at);
  QFile file(temporary);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    const int code = errno;
    problem_ = QStringLiteral("не удалось создать файл резервной копии %1: %2")
                   .arg(QDir::toNativeSeparators(temporary), SystemFailure(code, file.errorString()));
    return false;
  }
  // A lock that another run's cleanup would just now hold means only that
  // it removes this file: the rename below then fails and says so.
  (void)LockAtOnce(file);
  auto discard = qScopeGuard([&] {
    file.close();
    QFile::remove(temporary);
  });
  try {
    engine.BackUpTo(temporary);
  } catch (const TqorError& error) {
    problem_ = QStringLiteral("не удалось сделать резервную копию: ") + error.Message();
    return false;
  }
  QorSaveHook::BackupWritten(temporary);
  if (::fsync(file.handle()) != 0) {
    problem_ = QStringLiteral("не удалось записать резервную копию %1 на диск: %2")
                   .arg(QDir::toNativeSeparators(temporary), SystemFailure(errno));
    return false;
  }
  // Renamed with the lock still held; a final name taken meanwhile is
  // never replaced, the next free one is taken.
  QString path;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && path.isEmpty() && error == EEXIST; ++attempt) {
    const QString candidate = FreePath(databaseFile, at);
    if (RenameUnlessTaken(temporary, candidate, error)) path = candidate;
  }
  if (path.isEmpty()) {
    problem_ = QStringLiteral("не удалось дать резервной копии %1 имя %2: %3")
                   .arg(QDir::toNativeSeparators(temporary), QDir::toNativeSeparators(FreePath(databaseFile, at)),
                        SystemFailure(error));
    return false;
  }
  discard.dismiss();
  const bool synced = SyncFolder(QFileInfo(path).absolutePath(), error);
  file.close();
  if (!synced) {
    QFile::remove(path);
    problem_ = QStringLiteral("не удалось записать на диск папку резервной копии %1: %2")
                   .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()), SystemFailure(error));
    return false;
  }
  path_ = path;
  return true;
}
