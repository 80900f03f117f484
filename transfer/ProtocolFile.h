#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

// The protocol of a command kept in a file as it is written: every line is
// written and flushed at once, so that a run that is killed leaves its lines
// so far. A suffix appended to a line already written (the " - ok" of a
// step heading) writes the completed line once more, as a batch run's
// standard output does. Both hosts keep one for every command they run.
class ProtocolFile {
 public:
  ProtocolFile() = default;
  ProtocolFile(const ProtocolFile&) = delete;
  ProtocolFile& operator=(const ProtocolFile&) = delete;
  ~ProtocolFile() { Close(); }

  // The file the next Open writes; empty (the default) for a free name of
  // its own (FreePath). A named file that is there already is added to.
  void SetPath(const QString& path) { named_ = path; }
  const QString& NamedPath() const { return named_; }

  // Opens the file of a command on the database in databaseFile (empty for
  // a server) at the given moment. False with Problem() telling why, in
  // words for the user.
  bool Open(const QString& databaseFile, const QString& databaseName, const QDateTime& at);
  bool IsOpen() const { return file_.isOpen(); }
  // The file written, once opened; kept after Close.
  const QString& Path() const { return path_; }
  // Why the file could not be opened, or why lines were lost; empty when
  // none were.
  const QString& Problem() const { return problem_; }

  // A new line; line breaks inside the text start further ones. Nothing
  // while the file is not open.
  void Add(const QString& text);
  // Appends suffix to the topmost line equal to key, ignoring letter case,
  // and writes the completed line; without such a line nothing is written.
  void Append(const QString& key, const QString& suffix);
  // The lines as the window's protocol holds them: completed lines in place.
  const QStringList& Lines() const { return lines_; }

  void Close();
  // Closes the file and removes it when nothing was written to it (the
  // command did not start after all, or its first line did not go in).
  void Discard();

  // The first free name of a protocol at that moment: beside an embedded
  // database as <name>.migration-<YYYYMMDD-HHMMSS>.log, for a server in
  // dataFolder, named after databaseName; with -2, -3, ... when the name is
  // taken.
  static QString FreePath(const QString& databaseFile, const QString& databaseName, const QString& dataFolder,
                          const QDateTime& at);
  // Where a server's protocols go: the user's data folder of the program.
  static QString DataFolder();

 private:
  void Write(const QString& line);

  QString named_;
  QString path_;
  QString problem_;
  QFile file_;
  QStringList lines_;
  bool written_ = false;  // a line was written, and flushed, since Open
  bool created_ = false;  // Open made the file
};
