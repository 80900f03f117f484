#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class TqorEngine;

// The copy of an embedded database taken before a command's first write:
// beside the database, named <name>.before-migration-<YYYYMMDD-HHMMSS>.db
// (with -2, -3, ... when that name is taken; an existing file is never
// overwritten), made with the engine's online backup after checking that
// the folder has room for it.
//
// The copy is whole or absent: it is written under a temporary name in the
// same folder, <file>.backup-in-progress-<YYYYMMDD-HHMMSS>.tmp (which
// neither the copies' pattern nor the window's chooser of databases
// matches), made durable on disk and only then renamed to its final name,
// and the folder is made durable after the rename. A temporary file that a
// killed run left is removed by the next copy of the same database; one
// that a running copy still holds is left alone.
class BackupCopy {
 public:
  // Free bytes in a folder; tests put a probe of their own in its place.
  using FreeSpaceProbe = std::function<int64_t(const QString& folder)>;
  static void SetFreeSpaceProbe(FreeSpaceProbe probe);

  // Takes the copy of the engine's database file at the given moment. True
  // with Path() set, or false with Problem() telling why in words for the
  // user (then no file of this copy is left).
  bool Take(TqorEngine& engine, const QDateTime& at);
  const QString& Path() const { return path_; }
  const QString& Problem() const { return problem_; }
  // The unfinished copies of killed runs that Take removed.
  const QStringList& RemovedLeftovers() const { return removed_; }

  // Whether a file's name is that of a copy this class makes, finished
  // (*.before-migration-*.db) or under way (*.backup-in-progress-*.tmp).
  // What the names of a copy and of a copy under way hold after the
  // database's name: <name>.before-migration-…, <file>.backup-in-progress-….
  static const QString kCopyMarker;
  static const QString kInProgressMarker;
  static bool IsCopyName(const QString& fileName);

  // The first name of a copy of databaseFile at that moment that is free.
  static QString FreePath(const QString& databaseFile, const QDateTime& at);
  // The first free temporary name a copy of databaseFile at that moment is
  // written under.
  static QString FreeTemporaryPath(const QString& databaseFile, const QDateTime& at);

 private:
  void RemoveLeftovers(const QString& databaseFile);
  bool WriteCopy(TqorEngine& engine, const QString& databaseFile, const QDateTime& at);

  QString path_;
  QString problem_;
  QStringList removed_;
};
