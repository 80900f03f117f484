/*
 * Makes a copy of the database file beside the original before data is moved. Take compares the
 * space needed with the space free, reserves an unused file name by creating the file, and lets
 * the engine fill it. It returns false with a Russian text in problem_ when a step fails, and sets
 * path_ only after the copy is complete.
 */
#include "transfer/BackupCopy.h"

#include "data/qor/TqorEngine.h"
#include "data/qor/TqorError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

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

}  // namespace

void BackupCopy::SetFreeSpaceProbe(FreeSpaceProbe probe) { Probe() = std::move(probe); }

QString BackupCopy::FreePath(const QString& databaseFile, const QDateTime& at) {
  const QFileInfo database(databaseFile);
  const QString stem = database.dir().filePath(database.completeBaseName() + QStringLiteral(".before-migration-") +
                                               at.toString(QStringLiteral("yyyyMMdd-HHmmss")));
  QString path = stem + QStringLiteral(".db");
  // Within the same second the names run on: the plain one, then -2, then -3.
  for (int n = 2; QFileInfo::exists(path); ++n) path = stem + QStringLiteral("-%1.db").arg(n);
  return path;
}

bool BackupCopy::Take(TqorEngine& engine, const QDateTime& at) {
  // Clears the results of an earlier call, so that an old path cannot pass for a new copy.
  path_.clear();
  problem_.clear();
  const QString databaseFile = engine.DatabaseFile();
  const QString folder = QFileInfo(databaseFile).absolutePath();
  const int64_t needed = BytesToCopy(databaseFile), free = FreeSpace(folder);
  if (free >= 0 && free < needed) {
    problem_ = QStringLiteral("в папке %1 нет места для резервной копии: нужно %2, свободно %3. Освободите место "
                              "или снимите отметку \"Сделать резервную копию\"")
                   .arg(QDir::toNativeSeparators(folder), Megabytes(needed), Megabytes(free));
    return false;
  }
  // The file is made here, so that a name taken meanwhile is never written over.
  const QString path = FreePath(databaseFile, at);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    problem_ = QStringLiteral("не удалось создать файл резервной копии %1: %2")
                   .arg(QDir::toNativeSeparators(path), file.errorString());
    return false;
  }
  file.close();
  try {
    engine.BackUpTo(path);
  } catch (const TqorError& error) {
    // The file was created above, so a failed copy would otherwise leave an empty or partial one
    // that looks like a backup.
    QFile::remove(path);
    problem_ = QStringLiteral("не удалось сделать резервную копию: ") + error.Message();
    return false;
  }
  path_ = path;
  return true;
}
