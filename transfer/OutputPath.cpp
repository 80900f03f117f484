#include "transfer/OutputPath.h"

#include "transfer/BackupCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <system_error>

namespace {

// More links than this in a row are a loop, as the system counts them.
constexpr int kMaxLinks = 40;

// SQLite's files beside a database: the rollback journal, the write-ahead
// log and its index.
const QStringList& SidecarSuffixes() {
  static const QStringList suffixes = {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")};
  return suffixes;
}

// A standard stream of the program by one of its names. Writing the report
// there would replace the file the stream was sent to, and the protocol
// would mix with what the program writes to the stream itself.
bool IsStreamName(const QString& path) {
  static const QRegularExpression names(
      QStringLiteral("^/dev/(stdin|stdout|stderr)$|^/dev/fd/|^/proc/(self|thread-self|\\d+)/fd/"));
  return names.match(QDir::cleanPath(path)).hasMatch();
}

// Whether the path, or any link it leads through, names a standard stream.
bool LeadsToAStream(const QString& path) {
  QString hop = QFileInfo(path).absoluteFilePath();
  for (int links = 0; links < kMaxLinks; ++links) {
    if (IsStreamName(hop)) return true;
    const QFileInfo info(hop);
    if (!info.isSymLink()) return false;
    hop = info.symLinkTarget();
  }
  return false;
}

// What an existing file is when it is not a regular one, as the system tells
// its type; empty for a regular file.
QString NotRegular(const QString& path) {
  std::error_code error;
  const std::filesystem::file_type type =
      std::filesystem::status(std::filesystem::path(QFile::encodeName(path).toStdString()), error).type();
  switch (type) {
    case std::filesystem::file_type::regular: return QString();
    case std::filesystem::file_type::directory: return QStringLiteral("это папка, а нужен файл");
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
      return QStringLiteral("это устройство, а записать можно только в обычный файл");
    case std::filesystem::file_type::fifo:
      return QStringLiteral("это именованный канал, а записать можно только в обычный файл");
    case std::filesystem::file_type::socket: return QStringLiteral("это сокет, а записать можно только в обычный файл");
    default: return QStringLiteral("это не обычный файл, а записать можно только в обычный файл");
  }
}

// Why a file cannot take the output, whatever the database; empty when it can.
QString FileProblem(const QString& path) {
  if (LeadsToAStream(path))
    return QStringLiteral("это стандартный поток программы, а записать можно только в обычный файл (протокол и "
                          "отчет выводит в стандартный вывод --log)");
  const QFileInfo info(path);
  if (info.isSymLink() && !info.exists())
    return QStringLiteral("это ссылка на файл, которого нет: %1").arg(QDir::toNativeSeparators(info.symLinkTarget()));
  QString folder = info.absolutePath();
  if (info.exists()) {
    const QString kind = NotRegular(path);
    if (!kind.isEmpty()) return kind;
    if (!info.isWritable()) return QStringLiteral("нет права на запись в этот файл");
    folder = QFileInfo(info.canonicalFilePath()).absolutePath();
  }
  const QFileInfo folderInfo(folder);
  if (!folderInfo.isDir()) return QStringLiteral("папки %1 нет").arg(QDir::toNativeSeparators(folder));
  if (!folderInfo.isWritable())
    return QStringLiteral("нет права на запись в папку %1").arg(QDir::toNativeSeparators(folder));
  return QString();
}

// Why the file at destination would write over the database's own files;
// empty when it would not. databaseFile is absolute, as the engine has it.
QString DatabaseProblem(const QString& destination, const QString& databaseFile) {
  const QString canonical = QFileInfo(databaseFile).canonicalFilePath();
  if (destination == canonical) return QStringLiteral("это файл базы данных");
  // SQLite names its files after the database as opened or as resolved,
  // depending on its version: both are refused.
  for (const QString& suffix : SidecarSuffixes())
    if (destination == canonical + suffix || destination == OutputPath::Destination(databaseFile + suffix))
      return QStringLiteral("это служебный файл базы данных SQLite (%1)").arg(suffix);
  // Backup copies are named <name>.before-migration-… beside the database
  // (BackupCopy): a file of such a name is, or may become, one of them.
  const QFileInfo database(databaseFile);
  const QFileInfo output(destination);
  if (output.absolutePath() != QFileInfo(database.absolutePath()).canonicalFilePath()) return QString();
  if (output.fileName().startsWith(database.completeBaseName() + BackupCopy::kCopyMarker))
    return QStringLiteral("это имя резервной копии базы данных");
  // A copy is written under <file>.backup-in-progress-… first, and the next
  // copy removes such a file as what a killed run left.
  if (output.fileName().startsWith(database.fileName() + BackupCopy::kInProgressMarker))
    return QStringLiteral("это имя временного файла резервной копии базы данных");
  return QString();
}

}  // namespace

QString OutputPath::Destination(const QString& path) {
  const QFileInfo info(path);
  if (info.exists()) return info.canonicalFilePath();
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  return folder.isEmpty() ? QString() : QDir(folder).filePath(info.fileName());
}

QStringList OutputPath::Problems(const std::vector<Named>& files, const QString& databaseFile) {
  QStringList problems;
  QStringList destinations;  // of the files accepted so far, in their order
  std::vector<const Named*> accepted;
  for (const Named& file : files) {
    const QString named = QStringLiteral("%1 %2: ").arg(file.option, QDir::toNativeSeparators(file.path));
    QString problem = FileProblem(file.path);
    const QString destination = Destination(file.path);
    if (problem.isEmpty() && !databaseFile.isEmpty()) problem = DatabaseProblem(destination, databaseFile);
    if (problem.isEmpty()) {
      const qsizetype same = destinations.indexOf(destination);
      if (same >= 0)
        problem = QStringLiteral("это тот же файл, что и у %1").arg(accepted[static_cast<size_t>(same)]->option);
    }
    if (!problem.isEmpty()) {
      problems << named + problem;
      continue;
    }
    destinations << destination;
    accepted.push_back(&file);
  }
  return problems;
}
