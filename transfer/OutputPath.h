#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The files a user names for a command's output (the report, the protocol)
// are checked before anything is written: each must be a regular file, or
// not yet exist, in a folder that exists and can be written, and none may
// be the database's own file, one of SQLite's files beside it (-journal,
// -wal, -shm), a backup copy of it or the temporary file a copy is written
// under, or a file another option names. Paths are compared as they end
// up, every symbolic link resolved. A device, a named pipe, a socket, a
// folder or a standard stream is refused: writing the report replaces its
// file, which would put a regular file in such a node's place, and the
// protocol is added to as a regular file is.
class OutputPath {
 public:
  // One file named by an option; option as the user gives it ("--report").
  struct Named {
    QString option;
    QString path;
  };

  // Why the files cannot be written, one text for each file refused ("--report
  // PATH: это папка…"), in words for the user; empty when all of them can.
  // databaseFile is the SQLite file the command works on, empty for a
  // database on a server, for which only the files themselves are checked.
  static QStringList Problems(const std::vector<Named>& files, const QString& databaseFile);

  // Where writing path ends up: an existing file with every symbolic link
  // resolved, a new one in its folder so resolved; empty when the folder is
  // not there.
  static QString Destination(const QString& path);
};
