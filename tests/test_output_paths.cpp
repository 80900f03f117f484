// The files named for a batch run's report and protocol are checked before
// anything is written: a file that cannot take them, or that is one of the
// database's own, is refused as a wrong use of the options; and a protocol
// file that does not take its first line stops the command before it writes.
#include "schema/DemoDatabase.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/ProgramRun.h"
#include "tests/RecordingHost.h"
#include "tests/SmallFixture.h"
#include "tests/TableSnapshot.h"
#include "tests/TestDatabases.h"
#include "transfer/ExecuteCommand.h"
#include "transfer/Kormilc2.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>

namespace {

constexpr int kExitUsage = 2;

struct PathCase {
  const char* name;
  QStringList options;  // "{dir}" stands for the test's folder, "{db}" for the database
  QString refused;      // the line on standard error, "kormil: " left out; empty: accepted
};

void PrintTo(const PathCase& row, std::ostream* out) { *out << row.name; }

std::string CaseName(const ::testing::TestParamInfo<PathCase>& row) { return row.param.name; }

const QByteArray kEarlier = "an earlier run\n";  // what an earlier protocol holds

QByteArray Contents(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
  return file.readAll();
}

QByteArray Digest(const QString& path) { return QCryptographicHash::hash(Contents(path), QCryptographicHash::Sha256); }

std::filesystem::file_type TypeOf(const QString& path) {
  std::error_code error;
  return std::filesystem::symlink_status(QFile::encodeName(path).toStdString(), error).type();
}

class OutputPathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  OutputPathTest() : database_(dir_.filePath("demo.db")) {}

  // The database, an earlier protocol, a named pipe and a link to the
  // database, for the cases to name.
  void SetUp() override {
    DemoDatabase::Write(database_, DemoOptions{1, 20, 1, false});
    QFile earlier(dir_.filePath("earlier.log"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write(kEarlier);
    earlier.close();
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir_.filePath("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(database_, dir_.filePath("link.db")));
  }

  QString Filled(QString text) const {
    return text.replace("{dir}", dir_.path()).replace("{db}", database_);
  }

  QTemporaryDir dir_;
  const QString database_;
};

TEST_P(OutputPathTest, IsRefusedBeforeAnythingIsWrittenOrAccepted) {
  const PathCase& row = GetParam();
  QStringList arguments = {"--database", database_, "--batch", "--reference", "--no-backup"};
  QStringList named;
  for (const QString& option : row.options) {
    arguments << Filled(option);
    if (!option.startsWith("--")) named << Filled(option);
  }
  const QByteArray databaseBefore = Digest(database_);
  const QStringList filesBefore = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  std::vector<std::filesystem::file_type> typesBefore;
  for (const QString& path : named) typesBefore.push_back(TypeOf(path));

  const ProgramRun run = RunProgram(arguments);
  const std::string streams = run.Streams().toStdString();

  if (row.refused.isEmpty()) {
    EXPECT_EQ(run.exitCode, 0) << streams;
    EXPECT_NE(Digest(database_), databaseBefore) << streams;
    for (const QString& path : named) {
      EXPECT_EQ(TypeOf(path), std::filesystem::file_type::regular) << streams;
      EXPECT_GT(Contents(path).size(), kEarlier.size()) << path.toStdString();  // the report or protocol went in
    }
    EXPECT_TRUE(Contents(dir_.filePath("earlier.log")).startsWith(kEarlier)) << streams;
    return;
  }
  EXPECT_EQ(run.exitCode, kExitUsage) << streams;
  EXPECT_TRUE(run.err.split('\n').contains("kormil: " + Filled(row.refused))) << streams;
  // Nothing written: the database as it was, no file made beside it, every
  // node named still what it was.
  EXPECT_EQ(Digest(database_), databaseBefore);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), filesBefore);
  for (qsizetype i = 0; i < named.size(); ++i)
    EXPECT_EQ(TypeOf(named[i]), typesBefore[static_cast<size_t>(i)]) << named[i].toStdString();
  EXPECT_EQ(Contents(dir_.filePath("earlier.log")), kEarlier);
}

const QString kOnlyRegular = QStringLiteral(", а записать можно только в обычный файл");

INSTANTIATE_TEST_SUITE_P(
    Paths, OutputPathTest,
    ::testing::Values(
        PathCase{"FolderMissing", {"--report", "{dir}/missing/report.json"},
                 "--report {dir}/missing/report.json: папки {dir}/missing нет"},
        PathCase{"Folder", {"--log-file", "{dir}"}, "--log-file {dir}: это папка, а нужен файл"},
        PathCase{"NamedPipe", {"--log-file", "{dir}/pipe"}, "--log-file {dir}/pipe: это именованный канал" + kOnlyRegular},
        PathCase{"NullDevice", {"--log-file", "/dev/null"}, "--log-file /dev/null: это устройство" + kOnlyRegular},
        PathCase{"FullDevice", {"--report", "/dev/full"}, "--report /dev/full: это устройство" + kOnlyRegular},
        PathCase{"StandardOutput", {"--report", "/dev/stdout"},
                 "--report /dev/stdout: это стандартный поток программы" + kOnlyRegular +
                     " (протокол и отчет выводит в стандартный вывод --log)"},
        PathCase{"TheDatabase", {"--log-file", "{db}"}, "--log-file {db}: это файл базы данных"},
        PathCase{"ItsJournal", {"--log-file", "{db}-journal"},
                 "--log-file {db}-journal: это служебный файл базы данных SQLite (-journal)"},
        PathCase{"ItsWriteAheadLog", {"--report", "{db}-wal"},
                 "--report {db}-wal: это служебный файл базы данных SQLite (-wal)"},
        PathCase{"ItsSharedMemory", {"--log-file", "{db}-shm"},
                 "--log-file {db}-shm: это служебный файл базы данных SQLite (-shm)"},
        PathCase{"ABackupCopyName", {"--report", "{dir}/demo.before-migration-20260101-090000.db"},
                 "--report {dir}/demo.before-migration-20260101-090000.db: это имя резервной копии базы данных"},
        PathCase{"ABackupCopysTemporaryName", {"--log-file", "{db}.backup-in-progress-20260101-090000.tmp"},
                 "--log-file {db}.backup-in-progress-20260101-090000.tmp: это имя временного файла резервной копии "
                 "базы данных"},
        PathCase{"TheSameFileTwice", {"--report", "{dir}/out.txt", "--log-file", "{dir}/./out.txt"},
                 "--log-file {dir}/./out.txt: это тот же файл, что и у --report"},
        PathCase{"ALinkToTheDatabase", {"--report", "{dir}/link.db"}, "--report {dir}/link.db: это файл базы данных"},
        // Only making the file finds a name the file system refuses.
        PathCase{"ANameTooLong", {"--report", "{dir}/" + QString(300, 'r') + ".json"},
                 "--report {dir}/" + QString(300, 'r') + ".json: файл не создается: слишком длинное имя файла (" +
                     qt_error_string(ENAMETOOLONG) + ")"},
        PathCase{"NewFiles", {"--report", "{dir}/report.json", "--log-file", "{dir}/run.log"}, ""},
        PathCase{"AnExistingFile", {"--log-file", "{dir}/earlier.log"}, ""}),
    CaseName);

// A protocol file that takes no line (a full device; a full disk alike)
// stops the command at its first line: no copy is taken, no table written,
// and the box tells why in the system's terms.
TEST(ProtocolFirstLineTest, NotTakenStopsTheCommandBeforeItWrites) {
  const QString full = QStringLiteral("/dev/full");
  if (TypeOf(full) != std::filesystem::file_type::character) GTEST_SKIP() << "no /dev/full here";
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  const TableSnapshot before = TakeSnapshot(db, CurrentReleaseTables());
  const QDir folder = QFileInfo(db.DatabaseName()).dir();
  const QStringList filesBefore = folder.entryList(QDir::Files);
  TransferOptions options;
  options.reference = options.cardFile = options.backup = true;
  const MessageBoxRecorder boxes;
  RecordingHost host(options);
  host.KeepProtocolFile(full);
  CkormilCommander commander;

  const CommandOutcome outcome = ExecuteCommand(host).Run(commander);

  EXPECT_FALSE(outcome.ran);
  EXPECT_TRUE(outcome.backup.isEmpty());
  ASSERT_EQ(boxes.Messages().size(), 1) << boxes.Messages().join('\n').toStdString();
  EXPECT_TRUE(boxes.Messages().first().startsWith(
      "Перенос не начат, в базе данных ничего не изменено.\n\nПричина:\nне удалось записать в файл протокола "
      "/dev/full: на диске нет места ("))
      << boxes.Messages().first().toStdString();
  EXPECT_EQ(TakeSnapshot(db, CurrentReleaseTables()), before);
  EXPECT_EQ(folder.entryList(QDir::Files), filesBefore);
  EXPECT_EQ(TypeOf(full), std::filesystem::file_type::character);
}

}  // namespace
