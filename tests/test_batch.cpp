// The program run without a window (--batch): its exit codes, its message
// lines on standard error, its protocol on standard output, and that nothing
// in it waits for anyone. Each case runs the built program on a demo
// database of its own, without a display.
#include "app/BatchRun.h"
#include "app/CommandLine.h"
#include "schema/DemoDatabase.h"
#include "tests/ProgramRun.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ostream>
#include <stdexcept>
#include <string>

namespace {

// The test counts as a message line only what begins with this caption and a tab, so other text on
// standard error does not upset the number of boxes.
const QString kCaption = QStringLiteral("Перенос данных ОФ");
// Planted as a password in the two Password cases. The test looks for it in both streams of each
// run, so a message that quotes the given address in full fails there.
const QString kSecret = QStringLiteral("s3cr3t");

// Demo is a filled demo database; NotADatabase is a plain file of 4096 letters x under the same
// name.
enum class Fixture { Demo, NotADatabase };

// The rows of the table below fill these fields by position, so a new field has to go in at the
// same place in each row. The last two are both bool: swapping them still compiles and changes
// what is checked.
struct BatchCase {
  const char* name;
  Fixture fixture;
  std::string sql;         // run on the demo database before the program
  QStringList arguments;   // "{db}" stands for the database file
  // In the table below, 0 is a finished run, 1 a run that failed or was refused, and 2 a command
  // line that was not accepted, which comes with the usage text.
  int exitCode;
  // The message lines (caption, flags, text; "{db}" for the file); one that
  // ends with '*' only has to start with the rest.
  QStringList boxes;
  QString alsoOnStderr;    // a further text standard error holds; empty: none
  // The query runs on the same file after the program has ended, so it can count the source rows
  // in BASFUND and need not repeat a number from the demo data.
  std::string objects;     // a query giving the number of BF_O rows expected
  bool normsWritten;       // whether BF_Norm holds rows afterwards
  bool protocol;           // --log given: standard output holds the protocol and the report
};

// GoogleTest finds this function through the argument's type and names the case with it; without
// it a failure would print the bytes of the struct.
void PrintTo(const BatchCase& row, std::ostream* out) { *out << row.name; }

std::string CaseName(const ::testing::TestParamInfo<BatchCase>& row) { return row.param.name; }

// Builds the line as the program prints it, with tabs between the three fields. The text has to
// come already escaped: a line break in the box is written here as a backslash and a letter.
QString Box(int flags, const QString& text) { return kCaption + '\t' + QString::number(flags) + '\t' + text; }

// Gives the first column of the first row, or -1 when opening, preparing or stepping fails. A
// missing table is thus told apart from an empty one, which gives 0.
int Count(const QString& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int count = -1;
  // Without the create flag a missing file is an error and no empty database appears in its place.
  // The && chain stops at the first failure, and statement is then still null.
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    count = sqlite3_column_int(statement, 0);
  // The statement goes before the connection, since sqlite3_close refuses while one is open.
  // Finalizing a null statement does nothing, and a handle whose opening failed still has to be
  // closed.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return count;
}

// Takes several statements separated by semicolons, as the unreadable view needs. The connection
// is closed before the exception is thrown, so a failed preparation leaks no handle.
void Exec(const QString& path, const std::string& sql) {
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  if (!ok) throw std::runtime_error("cannot prepare the demo database: " + sql);
}

QStringList Lines(const QByteArray& output) {
  // Text that ends in a line break splits into one empty string too many, and only that one is
  // removed. So "a\n\n" gives "a" and an empty line, and empty output gives an empty list.
  QStringList lines = QString::fromUtf8(output).split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

class BatchTest : public ::testing::TestWithParam<BatchCase> {
 protected:
  BatchTest() : path_(dir_.filePath(QStringLiteral("demo.db"))) {}

  // Runs at the start of the test body, before the program. The sql of a row applies only to the
  // Demo fixture; for the text file it is ignored.
  void Prepare() {
    if (GetParam().fixture == Fixture::NotADatabase) {
      QFile file(path_);
      if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the text file");
      // The content lacks the header SQLite expects, so the file can be opened but reading it
      // yields "file is not a database", the words the NotADatabase case expects.
      file.write(QByteArray(4096, 'x'));
      return;
    }
    DemoDatabase::Write(path_, DemoOptions{1, 30, 1, false});
    if (!GetParam().sql.empty()) Exec(path_, GetParam().sql);
  }

  // Takes its argument by value because replace changes the string in place; the rows of the table
  // stay as they are.
  QString WithPath(QString text) const { return text.replace(QStringLiteral("{db}"), path_); }

  // Has to be declared before path_, which the constructor computes from it. Each test has a
  // directory of its own, removed with the test object.
  QTemporaryDir dir_;
  const QString path_;
};

TEST_P(BatchTest, EndsWithItsExitCodeAndReportsOnItsStreams) {
  const BatchCase& row = GetParam();
  Prepare();
  QStringList arguments;
  for (const QString& argument : row.arguments) arguments << WithPath(argument);

  const ProgramRun run = RunProgram(arguments);
  const QByteArray out = run.out.toUtf8();
  const QByteArray err = run.err.toUtf8();
  const std::string streams = run.Streams().toStdString();

  EXPECT_EQ(run.exitCode, row.exitCode) << streams;

  QStringList boxes;
  for (const QString& line : Lines(err))
    if (line.startsWith(kCaption + '\t')) boxes << line;
  // An assertion, not an expectation, because the loop below uses the same index for both lists.
  ASSERT_EQ(boxes.size(), row.boxes.size()) << streams;
  for (int i = 0; i < boxes.size(); ++i) {
    const QString expected = WithPath(row.boxes[i]);
    // The mark is cut off before comparing: PasswordInOdbcString expects the failed connection and
    // leaves the reason after it open.
    if (expected.endsWith('*'))
      EXPECT_TRUE(boxes[i].startsWith(expected.chopped(1))) << boxes[i].toStdString();
    else
      EXPECT_EQ(boxes[i], expected);
  }
  if (!row.alsoOnStderr.isEmpty()) {
    EXPECT_TRUE(QString::fromUtf8(err).contains(row.alsoOnStderr)) << streams;
  }
  EXPECT_FALSE(QString::fromUtf8(out + err).contains(kSecret)) << streams;

  // The reconciliation of a command that ran: its line and its table, after
  // the protocol's lines (an empty line between) when there are any.
  QStringList protocol = Lines(out);
  const qsizetype reconciled = protocol.indexOf(QRegularExpression("Сверка: .*"));
  if (reconciled >= 0) {
    // value() gives an empty string past the end of the list, so output that breaks off after the
    // first line fails here and is not read out of range.
    EXPECT_TRUE(protocol.value(reconciled + 1).startsWith("Проверка ")) << streams;
    // Skips the summary line and the table's heading, then runs to the next empty line or the end.
    // The check after the loop demands at least one row below the heading.
    qsizetype end = reconciled + 2;
    while (end < protocol.size() && !protocol[end].isEmpty()) ++end;
    EXPECT_GT(end, reconciled + 2) << streams;
    if (row.protocol) {
      EXPECT_EQ(protocol.value(reconciled - 1), "") << streams;
      protocol.remove(reconciled - 1, end - reconciled + 1);
    } else {
      // Without --log the section is the first thing printed. Once it is removed nothing may be
      // left, which the last branch below checks.
      EXPECT_EQ(reconciled, 0) << streams;
      protocol.remove(reconciled, end - reconciled);
    }
  } else {
    // Only a failing exit code excuses a missing reconciliation. The reverse is not demanded: a
    // run that failed may still print one.
    EXPECT_NE(row.exitCode, 0) << "a command that succeeded is reconciled\n" << streams;
  }
  // The protocol, then after an empty line the report of the run, a line for
  // each table (the patterns match whole lines).
  if (row.protocol) {
    const qsizetype report = protocol.indexOf(QRegularExpression("Отчет о переносе.*"));
    // Zero would not do either, since the line before the report is read next.
    ASSERT_GT(report, 0) << streams;
    EXPECT_EQ(protocol[report - 1], "") << streams;
    EXPECT_GE(protocol.indexOf(QRegularExpression("BF_O  .*"), report), report) << streams;
    protocol = protocol.mid(0, report - 1);
    // The checks below read the first line, the last and the one before it.
    ASSERT_GE(protocol.size(), 3) << streams;
    EXPECT_TRUE(protocol.first().startsWith("**** Старт ")) << streams;
    EXPECT_TRUE(protocol.contains("** Объекты - ok")) << streams;
    EXPECT_EQ(protocol[protocol.size() - 2], "");
    EXPECT_TRUE(protocol.last().startsWith("*** перенос справочников завершен ")) << streams;
  } else {
    EXPECT_TRUE(protocol.isEmpty()) << streams;
  }

  // The file of the other fixture cannot be queried. For FileMissing and the password cases the
  // demo file is not the one named to the program, so the counts show that it stayed untouched.
  if (row.fixture == Fixture::Demo) {
    EXPECT_EQ(Count(path_, "SELECT count(*) FROM BF_O"), Count(path_, row.objects));
    EXPECT_EQ(Count(path_, "SELECT count(*) FROM BF_Norm") > 0, row.normsWritten);
  }
}

const QString kNothingChosen = Box(64, QStringLiteral("Нет задания на перенос данных!"));
const QString kOpenError = Box(16, QStringLiteral("TForm_Template1::DS_Open :\\r\\n DataSet activated error !"));
const QString kReadError = Box(16, QStringLiteral("TFormkormil::GetDB_Patch :\\r\\n read error !"));
// The common beginning of the boxes for a failed connection. It ends in an escaped line break, so
// the reason follows on the same output line.
const QString kNotConnected = QStringLiteral("Не удалось подключиться к базе данных\\n");
const QString kUsage = QStringLiteral("Использование: kormil");
const QString kSourceFailed = QStringLiteral("kormil: перенос завершен с ошибкой: не удалось открыть источник данных");

// The plain run of the reference books; most cases append an option to it or change the database
// beneath it.
const QStringList kReference = {"--database", "{db}", "--batch", "--reference"};
const char kAll[] = "SELECT count(*) FROM BASFUND";
// BASFUND a view whose reading fails on its first row (an integer overflow),
// which preparing its query does not see.
const char kUnreadableObjects[] =
    "ALTER TABLE BASFUND RENAME TO BASFUND_rows; "
    "CREATE VIEW BASFUND AS SELECT *, abs(-9223372036854775807 - 1) AS Overflow FROM BASFUND_rows";
// For cases in which BF_O has to exist and be empty. A missing BF_O would count as -1 and not
// match.
const char kNone[] = "SELECT 0";

const QString kNotADatabase = QStringLiteral(
    "файл не является базой данных SQLite или поврежден: проверьте, тот ли файл указан; испорченный файл "
    "восстановите из резервной копии ");

// NothingChosen passes --log and still has protocol false: the run ends before a protocol begins,
// so standard output stays empty. The two SourceUnreadable cases share one broken view and differ
// in --continue-on-error, which shows in BF_Norm alone: it is filled only where the run went on.
INSTANTIATE_TEST_SUITE_P(
    Batch, BatchTest,
    ::testing::Values(
        BatchCase{"ReferenceBooks", Fixture::Demo, "", kReference, 0, {}, "", kAll, true, false},
        BatchCase{"WithProtocol", Fixture::Demo, "", kReference + QStringList{"--log"}, 0, {}, "", kAll, true, true},
        BatchCase{"SkipRetired", Fixture::Demo, "", kReference + QStringList{"--skip-retired"}, 0, {}, "",
                  "SELECT count(*) FROM BASFUND WHERE DDOut IS NULL", true, false},
        BatchCase{"NothingChosen", Fixture::Demo, "", {"--database", "{db}", "--batch", "--log"}, 1,
                  {kNothingChosen}, "", kNone, false, false},
        BatchCase{"CardFileAlone", Fixture::Demo, "", {"--database", "{db}", "--batch", "--cardfile"}, 0,
                  {Box(48, QStringLiteral("Переносится только картотека, а таблица BF_O пуста: объекты картотеки не "
                                          "будут найдены в новых таблицах. Обычно справочники переносят вместе с "
                                          "картотекой."))},
                  "", kNone, false, false},
        BatchCase{"CardFileWithReferenceBooks", Fixture::Demo, "", kReference + QStringList{"--cardfile"}, 0, {},
                  "", kAll, true, false},
        BatchCase{"WrongPatch", Fixture::Demo, "UPDATE Param SET AValue = 'PATCH40'", kReference, 1,
                  {Box(48, QStringLiteral("Версия БД не соответствует требуемой !"))},
                  QStringLiteral("kormil: причина: в таблице Param версия базы данных PATCH40, а нужна patch40: "
                                 "обновите модуль до требуемой версии\n"),
                  kNone, false, false},
        BatchCase{"ParamMissing", Fixture::Demo, "DROP TABLE Param", kReference, 1, {kOpenError, kReadError},
                  QStringLiteral("kormil: причина: в базе данных нет таблицы Param: "), kNone, false, false},
        // Checked before anything is written: the command does not start.
        BatchCase{"SourceMissing", Fixture::Demo, "DROP TABLE BASFUND", kReference, 1,
                  {Box(16, QStringLiteral("Перенос не начат, в базе данных ничего не изменено.\\n\\nПричина:\\n"
                                          "нет таблицы BASFUND"))},
                  "", kNone, false, false},
        // A source that is there but cannot be read fails its step.
        BatchCase{"SourceUnreadableStops", Fixture::Demo, kUnreadableObjects, kReference, 1, {kOpenError},
                  kSourceFailed, kNone, false, false},
        BatchCase{"SourceUnreadableGoesOn", Fixture::Demo, kUnreadableObjects,
                  kReference + QStringList{"--continue-on-error"}, 1, {kOpenError}, kSourceFailed, kNone, true,
                  false},
        // A name kept in windows-1251: its object fails with the reason, the others arrive.
        BatchCase{"TextNotInUtf8", Fixture::Demo,
                  "UPDATE BASFUND SET FName = CAST(X'D1F2E0EDEEEA' AS TEXT) WHERE UC = '000001'",
                  kReference + QStringList{"--continue-on-error"}, 1, {},
                  QStringLiteral("kormil: причина: поле FName записи с ключом \"000001\": текст не в кодировке UTF-8 "
                                 "(байты D1 F2 E0 ED EE EA); возможно, тексты базы данных хранятся в однобайтовой "
                                 "кодировке (например, windows-1251): переведите их в UTF-8 и повторите перенос\n"),
                  "SELECT count(*) - 1 FROM BASFUND", true, false},
        BatchCase{"NotADatabase", Fixture::NotADatabase, "", kReference, 1,
                  {Box(16, kNotConnected + kNotADatabase + "({db}: file is not a database)")}, "", kNone, false, false},
        BatchCase{"FileMissing", Fixture::Demo, "", {"--database", "{db}.missing", "--batch", "--reference"}, 1,
                  {Box(16, kNotConnected + "Файл базы данных не найден: {db}.missing")}, "", kNone, false, false},
        BatchCase{"PasswordInUrl", Fixture::Demo, "",
                  {"--database", "postgresql://kormil:" + kSecret + "@127.0.0.1:1/kormil_test", "--batch",
                   "--reference"},
                  1,
                  {Box(16, kNotConnected + "Пароль в адресе базы данных не принимается: задайте его в PGPASSWORD "
                                           "или в файле паролей")},
                  "", kNone, false, false},
        BatchCase{"PasswordInOdbcString", Fixture::Demo, "",
                  {"--database", "odbc:DSN=kormil-missing;PWD=" + kSecret, "--batch", "--reference"}, 1,
                  {Box(16, kNotConnected + "*")}, "", kNone, false, false},
        BatchCase{"DatabaseMissing", Fixture::Demo, "", {"--batch", "--reference"}, 2, {}, kUsage, kNone, false,
                  false},
        BatchCase{"UnknownOption", Fixture::Demo, "", kReference + QStringList{"--bogus"}, 2, {}, kUsage, kNone,
                  false, false},
        BatchCase{"ChoiceWithoutBatch", Fixture::Demo, "", {"--database", "{db}", "--reference"}, 2, {}, kUsage,
                  kNone, false, false}),
    CaseName);

// --report and --log-file name a file each, only for a batch run.
TEST(BatchFileOptionsTest, NameTheirFilesOnlyInBatchMode) {
  struct Row {
    QStringList arguments;
    QString report, logFile;
    QString error;  // empty: valid
  };
  // The list starts with the program's name, as the arguments of a process do. Each row adds its
  // options to a command line that is valid by itself.
  const QStringList batch = {"kormil", "--database", "a.db", "--batch", "--reference"};
  const Row rows[] = {
      {batch, "", "", ""},
      {batch + QStringList{"--report", "r.json", "--log-file", "p.log"}, "r.json", "p.log", ""},
      {batch + QStringList{"--report=отчет.json"}, "отчет.json", "", ""},
      {batch + QStringList{"--log", "--log-file", "p.log"}, "", "p.log", ""},
      {batch + QStringList{"--report"}, "", "", "После --report не указан файл."},
      {batch + QStringList{"--log-file="}, "", "", "После --log-file не указан файл."},
      {batch + QStringList{"--report", "a", "--report", "b"}, "", "", "Параметр --report задан несколько раз."},
      {{"kormil", "--database", "a.db", "--log-file", "p.log"}, "", "",
       "Параметр --log-file действует только вместе с --batch."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.join(' ').toStdString());
    const CommandLine commandLine(row.arguments);
    EXPECT_EQ(commandLine.Error(), row.error);
    // For a refused command line only the error text is compared, not the file names.
    if (!row.error.isEmpty()) continue;
    EXPECT_EQ(commandLine.ReportFile(), row.report);
    EXPECT_EQ(commandLine.LogFile(), row.logFile);
  }
}

// --help says how a run ends that a signal stopped.
TEST(BatchHelpTest, NamesTheExitCodesOfAStoppedRun) {
  // Needs neither a database nor --batch, and the text has to come on standard output.
  const ProgramRun run = RunProgram({"--help"});
  EXPECT_EQ(run.exitCode, 0) << run.Streams().toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("код завершения 130 (SIGINT) или 143 (SIGTERM)")))
      << run.out.toStdString();
}

// One box, one line: what could break the line or be mistaken for an escape
// is written as an escape.
TEST(BatchBoxLineTest, KeepsEachBoxOnOneLine) {
  struct Row {
    QString text;
    QString caption;
    QString line;
  };
  // The second row breaks lines in both styles. In the third a tab in the caption or text would
  // look like a further field, and the backslash is doubled so that it cannot be read as the start
  // of an escape. Real tabs remain only between the fields.
  const Row rows[] = {
      {"read error !", "Перенос данных ОФ", "Перенос данных ОФ\t16\tread error !"},
      {"a :\r\n b\nc", "t", "t\t16\ta :\\r\\n b\\nc"},
      {"C:\\demo\tdb", "x\ty", "x\\ty\t16\tC:\\\\demo\\tdb"},
  };
  for (const Row& row : rows) EXPECT_EQ(BatchRun::BoxLine(row.text, row.caption, 16), row.line);
}

}  // namespace
