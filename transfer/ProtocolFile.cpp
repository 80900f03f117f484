#include "transfer/ProtocolFile.h"

#include "transfer/SystemFailure.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>

namespace {

// The longest part of a server protocol's name taken from its database.
constexpr int kNameLength = 60;

// A database's name as part of a file name: letters, digits, dots and
// hyphens kept, every other run of characters one underscore.
QString FileNamePart(const QString& name) {
  // The Unicode option makes \w match Cyrillic letters too; without it such a name would shrink to
  // underscores.
  static const QRegularExpression other(QStringLiteral("[^\\w.-]+"),
                                        QRegularExpression::UseUnicodePropertiesOption);
  QString part = QString(name).replace(other, QStringLiteral("_")).left(kNameLength);
  while (part.startsWith(QLatin1Char('.'))) part.remove(0, 1);
  // A name that was empty or only dots still needs a stem; leading dots go because they would hide
  // the file on Unix.
  return part.isEmpty() ? QStringLiteral("kormil") : part;
}

}  // namespace

QString ProtocolFile::DataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

QString ProtocolFile::FreePath(const QString& databaseFile, const QString& databaseName, const QString& dataFolder,
                               const QDateTime& at) {
  QString stem;
  if (!databaseFile.isEmpty()) {
    const QFileInfo database(databaseFile);
    // Only the last extension is dropped: base.2020.mdb gives base.2020.
    stem = database.dir().filePath(database.completeBaseName());
  } else {
    stem = QDir(dataFolder).filePath(FileNamePart(databaseName));
  }
  stem += QStringLiteral(".migration-") + at.toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString path = stem + QStringLiteral(".log");
  for (int n = 2; QFileInfo::exists(path); ++n) path = stem + QStringLiteral("-%1.log").arg(n);
  return path;
}

bool ProtocolFile::Open(const QString& databaseFile, const QString& databaseName, const QDateTime& at) {
  int code = 0;  // the system's code of the failure to open, where it gave one
  Close();
  path_.clear();
  problem_.clear();
  lines_.clear();
  written_ = false;
  created_ = true;
  if (!named_.isEmpty()) {
    // A file named by the user is added to, never cut short.
    path_ = QFileInfo(named_).absoluteFilePath();
    created_ = !QFileInfo::exists(path_);
    file_.setFileName(path_);
    if (file_.open(QIODevice::WriteOnly | QIODevice::Append)) return true;
    code = errno;
  } else {
    const QString folder = databaseFile.isEmpty() ? DataFolder() : QString();
    if (!folder.isEmpty() && !QDir().mkpath(folder)) {
      problem_ = QStringLiteral("не удалось создать папку протокола %1").arg(QDir::toNativeSeparators(folder));
      return false;
    }
    // The name is taken when the file is made: one made meanwhile is never
    // written over.
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = FreePath(databaseFile, databaseName, folder, at);
      file_.setFileName(path_);
      if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return true;
      code = errno;  // before anything else can change it
      if (!QFileInfo::exists(path_)) break;
    }
  }
  problem_ = QStringLiteral("не удалось создать файл протокола %1: %2")
                 .arg(QDir::toNativeSeparators(path_), SystemFailure(code, file_.errorString()));
  path_.clear();
  return false;
}

void ProtocolFile::Add(const QString& text) {
  if (!file_.isOpen()) return;
  // The CR LF pair comes first, or it would count as two breaks and add an empty line.
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
  for (const QString& line : text.split(lineBreak)) {
    lines_ << line;
    Write(line);
  }
}

void ProtocolFile::Append(const QString& key, const QString& suffix) {
  if (!file_.isOpen()) return;
  for (QString& line : lines_) {
    // A completed line no longer equals the key, so when a heading is repeated, the next call
    // completes the next one.
    if (line.compare(key, Qt::CaseInsensitive) != 0) continue;
    line += suffix;
    Write(line);
    return;
  }
}

void ProtocolFile::Write(const QString& line) {
  if (!file_.isOpen()) return;
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  errno = 0;
  if (file_.write(bytes) == bytes.size() && file_.flush()) {
    written_ = true;
    return;
  }
  const int code = errno;  // before anything else can change it
  if (problem_.isEmpty())
    problem_ = QStringLiteral("не удалось записать в файл протокола %1: %2")
                   .arg(QDir::toNativeSeparators(path_), SystemFailure(code, file_.errorString()));
}

void ProtocolFile::Close() {
  if (file_.isOpen()) file_.close();
}

void ProtocolFile::Discard() {
  if (!file_.isOpen()) return;
  file_.close();
  if (!written_ && created_) QFile::remove(path_);
  path_.clear();
}
