#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

class TqorEngine;

// The copy of an embedded database taken before a command's first write:
// beside the database, named <name>.before-migration-<YYYYMMDD-HHMMSS>.db
// (with -2, -3, ... when that name is taken; an existing file is never
// overwritten), made with the engine's online backup after checking that
// the folder has room for it.
class BackupCopy {
 public:
  // Free bytes in a folder; tests put a probe of their own in its place.
  using FreeSpaceProbe = std::function<int64_t(const QString& folder)>;
  static void SetFreeSpaceProbe(FreeSpaceProbe probe);

  // Takes the copy of the engine's database file at the given moment. True
  // with Path() set, or false with Problem() telling why in words for the
  // user (then no file is left).
  bool Take(TqorEngine& engine, const QDateTime& at);
  const QString& Path() const { return path_; }
  const QString& Problem() const { return problem_; }

  // The first name of a copy of databaseFile at that moment that is free.
  static QString FreePath(const QString& databaseFile, const QDateTime& at);

 private:
  QString path_;
  QString problem_;
};
