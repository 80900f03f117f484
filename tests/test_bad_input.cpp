// Bad input: a database the program cannot use, earlier-release tables of
// the wrong shape, patch levels that do not fit, a migration run a second
// time, and passwords that must stay secret. Whatever happens, no data is
// lost or half written: every table is either untouched or holds the
// complete result of its transfer, the user is told in words, and the exit
// code says whether everything was moved.
#include "app/Kormilm2.h"
#include "app/widgets/TStatusBar.h"
#include "schema/DemoDatabase.h"
#include "schema/SchemaSql.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/MigrationRun.h"
#include "tests/ProgramRun.h"
#include "tests/SmallFixture.h"
#include "tests/TableSnapshot.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <unistd.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#ifndef KORMIL_BINARY
#error "KORMIL_BINARY must name the built program"
#endif

namespace {

const QString kCaption = QStringLiteral("Перенос данных ОФ");
const QString kOpenError = QStringLiteral("TForm_Template1::DS_Open :\r\n DataSet activated error !");
const QString kReadError = QStringLiteral("TFormkormil::GetDB_Patch :\r\n read error !");
const QString kWrongPatch = QStringLiteral("Версия БД не соответствует требуемой !");
const QString kNotConnected = QStringLiteral("Не удалось подключиться к базе данных\n");

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

template <class Case>
std::string EngineCaseName(const ::testing::TestParamInfo<std::tuple<Case, TestEngineKind>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + EngineName(std::get<1>(info.param));
}

QString ErrorLine(TransferError error) {
  return QStringLiteral("в процессе переноса возникла ошибка : ") + TransferErrorText(error);
}

// Every file under a folder with its bytes, to tell that nothing was
// created, changed or removed.
std::map<QString, QByteArray> FilesUnder(const QString& folder) {
  std::map<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    files[path] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
  }
  return files;
}

// The keys a table of an SQLite file holds.
QStringList StoredKeys(const QString& path, const char* table) {
  QStringList keys;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, (std::string("SELECT ID FROM ") + table).c_str(), -1, &statement, nullptr) == SQLITE_OK)
      while (sqlite3_step(statement) == SQLITE_ROW)
        keys << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return keys;
}

// ============================================================== databases that cannot be used

// Root writes whatever the permissions say: the cases where permissions
// matter then run as this unprivileged user, who owns the files it should
// be able to write.
constexpr uint kNobody = 65534;

struct PathCase {
  const char* name;
  // What is made in the case's folder "db" (the file db/fixture.db exists
  // unless said otherwise); the permissions of the file and the folder.
  enum class Fixture { Demo, Text, None } fixture;
  QFile::Permissions file;
  QFile::Permissions folder;
  QString database;  // "{db}" the file, "{dir}" the folder
  QString reason;    // after "Не удалось подключиться к базе данных\n"
};

void PrintTo(const PathCase& row, std::ostream* out) { *out << row.name; }

const QFile::Permissions kReadOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
const QFile::Permissions kReadWrite = kReadOnly | QFile::WriteOwner;
const QFile::Permissions kOpenFolder = kReadOnly | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
const QFile::Permissions kWritableFolder = kOpenFolder | QFile::WriteOwner;

class DatabasePathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  QString With(QString text) const {
    return text.replace("{db}", dir_.filePath("db/fixture.db")).replace("{dir}", dir_.filePath("db"));
  }

  QTemporaryDir dir_;
};

TEST_P(DatabasePathTest, IsRefusedWithItsReasonAndNothingIsCreatedOrChanged) {
  const PathCase& row = GetParam();
  const bool root = geteuid() == 0;
  if (root && QStandardPaths::findExecutable("setpriv").isEmpty()) {
    if (qEnvironmentVariable("CI") == QLatin1String("true")) FAIL() << "setpriv is needed to run as another user";
    GTEST_SKIP() << "running as root without setpriv";
  }
  ASSERT_TRUE(QDir(dir_.path()).mkdir("db"));
  const QString file = dir_.filePath("db/fixture.db");
  if (row.fixture == PathCase::Fixture::Demo) DemoDatabase::Write(file, DemoOptions{1, 3, 1, false});
  if (row.fixture == PathCase::Fixture::Text) {
    QFile text(file);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("Перечень основных средств;\n" + QByteArray(4096, 'x'));
  }
  if (root) {
    ASSERT_EQ(chown(dir_.path().toLocal8Bit().constData(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(dir_.filePath("db").toLocal8Bit().constData(), kNobody, kNobody), 0);
    if (QFile::exists(file)) {
      ASSERT_EQ(chown(file.toLocal8Bit().constData(), kNobody, kNobody), 0);
    }
  }
  QFile::setPermissions(dir_.path(), kWritableFolder);
  if (QFile::exists(file)) {
    ASSERT_TRUE(QFile::setPermissions(file, row.file));
  }
  const std::map<QString, QByteArray> before = FilesUnder(dir_.path());
  ASSERT_TRUE(QFile::setPermissions(dir_.filePath("db"), row.folder));
  const auto restore = qScopeGuard([&] { QFile::setPermissions(dir_.filePath("db"), kWritableFolder); });

  const ProgramRun run = RunProgram({"--database", With(row.database), "--batch", "--reference", "--cardfile"}, {},
                                    root ? std::optional<uint>(kNobody) : std::nullopt);

  QFile::setPermissions(dir_.filePath("db"), kWritableFolder);
  EXPECT_EQ(run.exitCode, 1) << run.Streams().toStdString();
  EXPECT_EQ(run.Boxes(), QStringList{kCaption + "\t16\t" + QString(kNotConnected + With(row.reason)).replace("\n", "\\n")})
      << run.Streams().toStdString();
  EXPECT_TRUE(run.out.isEmpty()) << run.Streams().toStdString();
  EXPECT_TRUE(FilesUnder(dir_.path()) == before) << "files were created or changed";
}

const QString kOdbc = QStringLiteral("odbc:DRIVER=SQLite3;Database=");

INSTANTIATE_TEST_SUITE_P(
    Paths, DatabasePathTest,
    ::testing::Values(
        PathCase{"ReadOnlyFileInReadOnlyFolder", PathCase::Fixture::Demo, kReadOnly, kOpenFolder, "{db}",
                 "Файл базы данных доступен только для чтения: {db}"},
        PathCase{"WritableFileInReadOnlyFolder", PathCase::Fixture::Demo, kReadWrite, kOpenFolder, "{db}",
                 "Нет права на запись в папку базы данных (в ней SQLite ведет журнал): {dir}"},
        PathCase{"FolderThatCannotBeEntered", PathCase::Fixture::Demo, kReadOnly, kReadOnly, "{db}",
                 "Нет доступа к файлу базы данных: {db}"},
        PathCase{"UnreadableFile", PathCase::Fixture::Demo, QFile::WriteOwner, kWritableFolder, "{db}",
                 "Нет права на чтение файла базы данных: {db}"},
        PathCase{"Folder", PathCase::Fixture::None, kReadWrite, kWritableFolder, "{dir}",
                 "Это не файл базы данных: {dir}"},
        PathCase{"MissingFile", PathCase::Fixture::None, kReadWrite, kWritableFolder, "{dir}/typo.db",
                 "Файл базы данных не найден: {dir}/typo.db"},
        PathCase{"TextFile", PathCase::Fixture::Text, kReadWrite, kWritableFolder, "{db}",
                 "файл не является базой данных SQLite или поврежден: проверьте, тот ли файл указан; испорченный файл "
                 "восстановите из резервной копии ({db}: file is not a database)"},
        PathCase{"MissingFileThroughOdbc", PathCase::Fixture::None, kReadWrite, kWritableFolder,
                 kOdbc + "{dir}/typo.db", "Файл базы данных не найден: {dir}/typo.db"},
        PathCase{"ReadOnlyFileThroughOdbc", PathCase::Fixture::Demo, kReadOnly, kOpenFolder, kOdbc + "{db}",
                 "Файл базы данных доступен только для чтения: {db}"}),
    CaseName<PathCase>);

// ============================================================== a small migration

bool NotedReasonNames(const QStringList& notes, const QString& culprit) {
  for (const QString& note : notes)
    if (note.contains(culprit, Qt::CaseInsensitive)) return true;
  return false;
}

// ============================================================== earlier-release tables of the wrong shape

// The engines a case exists on.
enum Engines : uint8_t { kOnSqlite = 1, kOnPostgres = 2, kOnOdbc = 4, kSqliteAndPostgres = kOnSqlite | kOnPostgres,
                         kEveryEngine = kOnSqlite | kOnPostgres | kOnOdbc };

struct ShapeCase {
  const char* name;
  std::vector<Alteration> alterations;  // tables made differently
  QStringList statements;               // run after the fixture's rows
  bool stopOnError;
  uint8_t engines;
  TransferError error;
  std::array<int, 6> lamps;
  std::set<std::string> complete;  // the parts written; all others untouched
  QStringList boxes;
  QStringList logLines;  // lines the protocol holds
  QString culprit;       // named by a noted reason; empty: none asked for
  // The statements run once the command has passed its checks, which would
  // have refused the shape before anything was written: a table or column
  // another program drops while the command runs.
  bool atStart = false;
};

void PrintTo(const ShapeCase& row, std::ostream* out) { *out << row.name; }

const std::set<std::string> kReference = {"BF_O", "BF_Norm i", "BF_Norm c"};

const std::vector<ShapeCase> kShapeCases = {
    {"CardFileTableMissing", {}, {"DROP TABLE BASFSUM"}, true, kSqliteAndPostgres, teSourceOpen, {1, 1, 1, 2, 0, 0}, kReference,
     {kOpenError}, {ErrorLine(teSourceOpen), "Процесс остановлен!"}, "BASFSUM", true},
    {"NormTableMissing", {}, {"DROP TABLE INFONA"}, true, kSqliteAndPostgres, teSourceOpen, {1, 2, 0, 0, 0, 0}, {"BF_O"},
     {kOpenError}, {ErrorLine(teSourceOpen)}, "INFONA", true},
    // Going on after a failed step: the later steps still write their
    // complete results, under red lamps.
    {"ClassificationTableMissingGoesOn", {}, {"DROP TABLE Groups"}, false, kSqliteAndPostgres, teSourceOpen, {1, 1, 2, 2, 2, 2},
     {"BF_O", "BF_Norm i", "BF_W", "BF_H", "BF_S"}, {kOpenError}, {ErrorLine(teSourceOpen)}, "Groups", true},
    {"TargetTableMissing", {}, {"DROP TABLE BF_H"}, true, kSqliteAndPostgres, teTargetOpen, {1, 1, 1, 1, 2, 0},
     {"BF_O", "BF_Norm i", "BF_Norm c", "BF_W"}, {kOpenError}, {ErrorLine(teTargetOpen)}, "BF_H", true},
    {"QueriedColumnMissing", {}, {"ALTER TABLE INFONA DROP COLUMN WCipher"}, true, kSqliteAndPostgres, teSourceOpen,
     {1, 2, 0, 0, 0, 0}, {"BF_O"}, {kOpenError}, {ErrorLine(teSourceOpen)}, "WCipher", true},
    {"CopiedColumnMissing", {}, {"ALTER TABLE BASFUND DROP COLUMN FName"}, true, kSqliteAndPostgres, teRecord, {2, 0, 0, 0, 0, 0},
     {}, {}, {"запись 1 - ошибка переноса", ErrorLine(teRecord)}, ""},
    {"TextInAnIntegerColumn", {{"BASFUND", "Owner INTEGER", "Owner VARCHAR"}},
     {"UPDATE BASFUND SET Owner = 'второй' WHERE UC = 'U2'"}, true, kSqliteAndPostgres, teRecord, {2, 0, 0, 0, 0, 0}, {}, {},
     {"запись 2 - ошибка переноса", ErrorLine(teRecord)}, ""},
    {"TextInADateColumn", {{"BASFUND", "DDInp TIMESTAMP", "DDInp VARCHAR"}},
     {"UPDATE BASFUND SET DDInp = 'вчера' WHERE UC = 'U1'"}, true, kSqliteAndPostgres, teRecord, {2, 0, 0, 0, 0, 0}, {}, {},
     {"запись 1 - ошибка переноса", ErrorLine(teRecord)}, ""},
    // 30 February, in the record that starts the second location period.
    {"MalformedDate", {{"BASFSUM", "Dch TIMESTAMP", "Dch VARCHAR"}},
     {"UPDATE BASFSUM SET Dch = '2001-02-30 00:00:00' WHERE UK = 'K2'"}, true, kSqliteAndPostgres, teRecord, {1, 1, 1, 2, 0, 0},
     kReference, {}, {"запись 2 - ошибка переноса", ErrorLine(teRecord)}, ""},
    {"DateInAnotherNotation", {{"BASFSUM", "Dch TIMESTAMP", "Dch VARCHAR"}},
     {"UPDATE BASFSUM SET Dch = '28.02.2001' WHERE UK = 'K2'"}, true, kSqliteAndPostgres, teRecord, {1, 1, 1, 2, 0, 0},
     kReference, {}, {"запись 2 - ошибка переноса", ErrorLine(teRecord)}, ""},
    {"TargetColumnForWholeNumbers", {{"BF_S", "Cost_begin DOUBLE PRECISION", "Cost_begin INTEGER"}}, {}, true, kSqliteAndPostgres,
     teRecord, {1, 1, 1, 1, 1, 2}, {"BF_O", "BF_Norm i", "BF_Norm c", "BF_W", "BF_H"}, {},
     {"запись 1 - ошибка переноса", ErrorLine(teRecord)}, ""},
    {"TextInANumberColumn", {}, {"UPDATE BASFSUM SET SumT = 'много' WHERE UK = 'K1'"}, true, kOnSqlite, teRecord,
     {1, 1, 1, 1, 1, 2}, {"BF_O", "BF_Norm i", "BF_Norm c", "BF_W", "BF_H"}, {},
     {"запись 1 - ошибка переноса", ErrorLine(teRecord)}, ""},
    // Date-times the program cannot represent fail their record with the
    // value named, on every engine, instead of arriving as nothing.
    {"DisposalDateBeforeChrist", {}, {"UPDATE BASFUND SET DDOut = '0044-03-15 BC' WHERE UC = 'U2'"}, true,
     kEveryEngine, teRecord, {2, 0, 0, 0, 0, 0}, {}, {}, {"запись 2 - ошибка переноса", ErrorLine(teRecord)},
     "0044-03-15"},
    {"DisposalDateInfinity", {}, {"UPDATE BASFUND SET DDOut = 'infinity' WHERE UC = 'U2'"}, true, kEveryEngine,
     teRecord, {2, 0, 0, 0, 0, 0}, {}, {}, {"запись 2 - ошибка переноса", ErrorLine(teRecord)}, "infinity"},
    {"EntryDateOfFiveDigitYear", {}, {"UPDATE BASFUND SET DDInp = '20000-01-01' WHERE UC = 'U1'"}, true,
     kEveryEngine, teRecord, {2, 0, 0, 0, 0, 0}, {}, {}, {"запись 1 - ошибка переноса", ErrorLine(teRecord)},
     "20000-01-01"},
    // In UTC the record falls in the year 10000; as text it sorts first.
    {"CardDateOfZone", {{"BASFSUM", "Dch TIMESTAMP", "Dch TIMESTAMPTZ"}},
     {"UPDATE BASFSUM SET Dch = '9999-12-31 23:00:00-05' WHERE UK = 'K2'"}, true, kOnPostgres, teRecord,
     {1, 1, 1, 2, 0, 0}, kReference, {}, {"запись 1 - ошибка переноса", ErrorLine(teRecord)}, "10000-01-01"},
    // A trigger that quietly skips a row: the save is refused whole.
    {"TriggerSkipsARow", {},
     {"CREATE TRIGGER skip BEFORE INSERT ON BF_S WHEN NEW.ID = 'K2' BEGIN SELECT RAISE(IGNORE); END"}, true,
     kOnSqlite | kOnOdbc, teApply, {1, 1, 1, 1, 1, 2}, {"BF_O", "BF_Norm i", "BF_Norm c", "BF_W", "BF_H"}, {},
     {ErrorLine(teApply)}, "пропустил строки: ожидалось 5, записано 4"},
    {"TriggerSkipsARow", {},
     {"CREATE FUNCTION skip() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.ID = 'K2' THEN RETURN NULL; "
      "END IF; RETURN NEW; END $$",
      "CREATE TRIGGER skip BEFORE INSERT ON BF_S FOR EACH ROW EXECUTE FUNCTION skip()"},
     true, kOnPostgres, teApply, {1, 1, 1, 1, 1, 2}, {"BF_O", "BF_Norm i", "BF_Norm c", "BF_W", "BF_H"}, {},
     {ErrorLine(teApply)}, "пропустил строки: ожидалось 5, записано 4"},
};

class ShapeTest : public ::testing::TestWithParam<std::tuple<ShapeCase, TestEngineKind>> {};

TEST_P(ShapeTest, FailsWhereTheShapeIsWrongAndLeavesEveryTableWholeOrUntouched) {
  const auto& [row, kind] = GetParam();
  TestDatabase db(kind);
  REQUIRE_TEST_DATABASE(db);
  const std::map<std::string, QStringList>& complete = CompleteResult(kind);
  CreateFixture(db, row.alterations);
  // The shape as the transfers find it, and the tables before they run.
  TableSnapshot earlier;
  std::map<std::string, QStringList> untouched;
  const auto shape = [&] {
    db.ExecAll(row.statements);
    earlier = TakeSnapshot(db, EarlierReleaseTables());
    untouched = Parts(db);
  };
  if (!row.atStart) shape();

  const MigrationRun migration = MigrateBothRuns(db, row.stopOnError, kIdCancel, row.atStart ? shape : std::function<void()>());

  EXPECT_TRUE(migration.outcome.ran);
  EXPECT_EQ(migration.outcome.error, row.error);
  EXPECT_EQ(migration.lamps, row.lamps);
  EXPECT_EQ(migration.boxes, row.boxes);
  for (const QString& line : row.logLines) EXPECT_TRUE(migration.log.contains(line)) << line.toStdString();
  if (!row.culprit.isEmpty()) {
    EXPECT_TRUE(NotedReasonNames(migration.notes, row.culprit)) << migration.notes.join(" / ").toStdString();
  }
  EXPECT_TRUE(TakeSnapshot(db, EarlierReleaseTables()) == earlier);
  const std::map<std::string, QStringList> after = Parts(db);
  for (const char* part : kParts) {
    const bool written = row.complete.count(part) != 0;
    EXPECT_TRUE(after.at(part) == (written ? complete.at(part) : untouched.at(part)))
        << part << (written ? " is not the complete result" : " was touched");
  }
  EXPECT_FALSE(db.Database().Connected());
}

std::vector<std::tuple<ShapeCase, TestEngineKind>> ShapeParams() {
  std::vector<std::tuple<ShapeCase, TestEngineKind>> params;
  for (const ShapeCase& row : kShapeCases)
    for (const TestEngineKind kind : AllTestEngines()) {
      const uint8_t engine = kind == TestEngineKind::Sqlite     ? kOnSqlite
                             : kind == TestEngineKind::Postgres ? kOnPostgres
                                                                : kOnOdbc;
      if ((row.engines & engine) != 0) params.emplace_back(row, kind);
    }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTest, ::testing::ValuesIn(ShapeParams()), EngineCaseName<ShapeCase>);

// ============================================================== patch levels

// The rows of Param that test_execute does not try, on both engines, with
// every table compared before and after.
struct PatchCase {
  const char* name;
  QStringList statements;
  QStringList boxes;  // empty: the check passes and the migration runs
  // How the reasons after the boxes begin (the database's own words follow
  // its reason in parentheses).
  QStringList reasons;
};

void PrintTo(const PatchCase& row, std::ostream* out) { *out << row.name; }

QString WrongPatch(const QString& found) {
  return "в таблице Param версия базы данных " + found + ", а нужна patch40: обновите модуль до требуемой версии";
}

const std::vector<PatchCase> kPatchCases = {
    {"ParamMissing",
     {"DROP TABLE Param"},
     {kOpenError, kReadError},
     {"в базе данных нет таблицы Param: проверьте, та ли это база данных и созданы ли в ней таблицы обеих версий "
      "модуля ("}},
    {"AValueMissing",
     {"DROP TABLE Param", "CREATE TABLE Param (Owner INTEGER, Item VARCHAR, Patch VARCHAR)",
      "INSERT INTO Param VALUES (0, 'PATCH', 'patch40')"},
     {kReadError},
     {"в таблице Param нет столбца AValue, нужного для проверки версии базы данных: проверьте, та ли это база "
      "данных и той ли версии модуля ее таблицы"}},
    {"LeadingBlank", {"UPDATE Param SET AValue = ' patch40'"}, {kWrongPatch}, {WrongPatch("\" patch40\"")}},
    {"LetterCase", {"UPDATE Param SET AValue = 'Patch40'"}, {kWrongPatch}, {WrongPatch("Patch40")}},
    // The Cyrillic "р" and "а" look like the Latin letters.
    {"LookAlikeLetters", {"UPDATE Param SET AValue = 'раtch40'"}, {kWrongPatch}, {WrongPatch("раtch40")}},
    {"LaterPatch", {"UPDATE Param SET AValue = 'patch41'"}, {kWrongPatch}, {WrongPatch("patch41")}},
    {"HostileValue",
     {"UPDATE Param SET AValue = 'patch40''; DROP TABLE BASFUND; --'"},
     {kWrongPatch},
     {WrongPatch("patch40'; DROP TABLE BASFUND; --")}},
    // Keys held as texts are found by their text forms.
    {"KeysAsTexts",
     {"DROP TABLE Param", "CREATE TABLE Param (Owner VARCHAR, Item VARCHAR, AValue VARCHAR)",
      "INSERT INTO Param VALUES ('0', 'PATCH', 'patch39')"},
     {kWrongPatch},
     {WrongPatch("patch39")}},
    // The item in other letters is another item, not the patch level.
    {"ItemInSmallLetters", {"UPDATE Param SET Item = 'patch', AValue = 'patch39'"}, {}, {}},
};

// Each reason begins as expected, and there are no others.
// The box that names a refused command's reasons after its own boxes.
QString ReasonsBox(const QStringList& reasons) {
  return QStringLiteral("Перенос не начат.\n\nПричина:\n") + reasons.join(QLatin1Char('\n'));
}

void ExpectReasons(const QStringList& reasons, const QStringList& expected) {
  ASSERT_EQ(reasons.size(), expected.size()) << reasons.join('\n').toStdString();
  for (qsizetype i = 0; i < reasons.size(); ++i)
    EXPECT_TRUE(reasons[i].startsWith(expected[i])) << reasons[i].toStdString();
}

class PatchTest : public ::testing::TestWithParam<std::tuple<PatchCase, TestEngineKind>> {};

TEST_P(PatchTest, RefusesWithItsMessageAndWritesNothing) {
  const auto& [row, kind] = GetParam();
  TestDatabase db(kind);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  db.ExecAll(row.statements);
  const TableSnapshot before = TakeSnapshot(db, EarlierReleaseTables() + CurrentReleaseTables());
  const UseDatabase use(&db.Database());
  const MessageBoxRecorder boxes;
  TFormkormil form;
  form.CheckObjs->setChecked(true);
  form.CheckLog->setChecked(true);

  ClickExecute(form);

  // The check's own boxes, then one with the database's reasons.
  const QStringList& reasons = form.LastCommand().failureReasons;
  EXPECT_EQ(boxes.Texts(), reasons.isEmpty() ? row.boxes : row.boxes + QStringList{ReasonsBox(reasons)});
  for (const MessageBoxRecorder::Box& box : boxes.Boxes()) EXPECT_EQ(box.caption, kCaption);
  ExpectReasons(reasons, row.reasons);
  if (!row.boxes.isEmpty()) {
    ASSERT_GE(boxes.Boxes().size(), static_cast<size_t>(row.boxes.size()));
    EXPECT_EQ(boxes.Boxes()[static_cast<size_t>(row.boxes.size()) - 1].flags, row.boxes.back() == kWrongPatch ? 48 : 16);
    EXPECT_FALSE(form.LastCommand().ran);
    EXPECT_TRUE(form.ButtonDO->isEnabled());
    EXPECT_TRUE(form.LogLines().isEmpty());
    EXPECT_TRUE(TakeSnapshot(db, EarlierReleaseTables() + CurrentReleaseTables()) == before);
  } else {
    EXPECT_TRUE(form.LastCommand().Succeeded());
    EXPECT_EQ(db.Rows("SELECT count(*) FROM BF_O"), QStringList{"2"});
  }
}

INSTANTIATE_TEST_SUITE_P(Patches, PatchTest,
                         ::testing::Combine(::testing::ValuesIn(kPatchCases),
                                            ::testing::Values(TestEngineKind::Sqlite, TestEngineKind::Postgres)),
                         EngineCaseName<PatchCase>);

// A role that may not read Param: after the boxes of the check, the server's
// reason in Russian, told by its code.
TEST(PatchRightsTest, ARoleThatMayNotReadParamIsToldWhy) {
  TestDatabase db(TestEngineKind::Postgres);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  db.Exec("REVOKE SELECT ON Param FROM CURRENT_USER");
  const UseDatabase use(&db.Database());
  const MessageBoxRecorder boxes;
  TFormkormil form;
  form.CheckObjs->setChecked(true);

  ClickExecute(form);

  EXPECT_EQ(boxes.Texts(),
            (QStringList{kOpenError, kReadError, ReasonsBox(form.LastCommand().failureReasons)}));
  ExpectReasons(form.LastCommand().failureReasons,
                {"у пользователя нет права на это действие в базе данных: попросите администратора базы данных дать "
                 "права на чтение таблиц прежней версии и на запись в новые таблицы ("});
}

// ============================================================== the migration run twice

class RepeatedRunTest : public ::testing::TestWithParam<TestEngineKind> {};

// The keys of the first run are there already: the second run, told to add
// its rows to them, fails on the first save, with stop on error at once and
// without it at every step, and changes nothing, also where its passes edit
// and delete rows of the target.
TEST_P(RepeatedRunTest, FailsOnTheFirstSaveAndChangesNothing) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  ASSERT_TRUE(MigrateBothRuns(db).outcome.Succeeded());
  const QStringList tables = EarlierReleaseTables() + CurrentReleaseTables();
  const TableSnapshot before = TakeSnapshot(db, tables);

  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stop on error" : "go on after an error");

    const MigrationRun again = MigrateBothRuns(db, stop, kIdNo);

    EXPECT_TRUE(again.outcome.ran);
    EXPECT_EQ(again.outcome.error, teApply);
    EXPECT_EQ(again.lamps, stop ? (std::array<int, 6>{2, 0, 0, 0, 0, 0}) : (std::array<int, 6>{2, 2, 2, 2, 2, 2}));
    EXPECT_TRUE(again.boxes.isEmpty()) << again.boxes.join(" / ").toStdString();
    ASSERT_EQ(again.questions.size(), 1);
    EXPECT_TRUE(again.questions.first().startsWith("В новых таблицах уже есть записи: BF_O (")) << again.questions.first().toStdString();
    EXPECT_EQ(again.log.count(ErrorLine(teApply)), stop ? 1 : 6);
    EXPECT_EQ(again.log.contains("Процесс остановлен!"), stop);
    ASSERT_FALSE(again.notes.isEmpty());
    EXPECT_TRUE(again.notes.first().startsWith("Сохранение в BF_O: ")) << again.notes.first().toStdString();
    // The database's reason for each refused save, naming its table.
    for (const char* table : {"BF_Norm", "BF_W", "BF_H", "BF_S"})
      EXPECT_EQ(NotedReasonNames(again.notes, QString("Сохранение в ") + table + ": "), !stop) << table;
    EXPECT_TRUE(TakeSnapshot(db, tables) == before);
  }
}

std::string EngineOnlyName(const ::testing::TestParamInfo<TestEngineKind>& info) { return EngineName(info.param); }

INSTANTIATE_TEST_SUITE_P(Engines, RepeatedRunTest,
                         ::testing::Values(TestEngineKind::Sqlite, TestEngineKind::Postgres), EngineOnlyName);

// The program says the same and ends with exit code 1.
TEST(RepeatedRunProgramTest, SecondRunEndsWithTheReasonAndExitCodeOne) {
  QTemporaryDir dir;
  const QString path = dir.filePath("demo.db");
  DemoDatabase::Write(path, DemoOptions{1, 5, 1, false});
  const QStringList arguments{"--database", path, "--batch", "--reference", "--cardfile", "--no-backup"};
  const ProgramRun first = RunProgram(arguments);
  ASSERT_EQ(first.exitCode, 0) << first.Streams().toStdString();
  const std::map<QString, QByteArray> before = FilesUnder(dir.path());

  const ProgramRun second = RunProgram(arguments + QStringList{"--append"});

  EXPECT_EQ(second.exitCode, 1);
  EXPECT_TRUE(second.Boxes().isEmpty()) << second.Streams().toStdString();
  const QStringList lines = second.err.split('\n');
  EXPECT_TRUE(lines.contains("kormil: перенос завершен с ошибкой: не удалось сохранить данные переноса"))
      << second.Streams().toStdString();
  // The reason in Russian names a key the first run stored, and, the key
  // being there, does not advise to repeat the migration.
  const QStringList reasons = lines.filter(QRegularExpression("^kormil: причина: "));
  ASSERT_EQ(reasons.size(), 1) << second.Streams().toStdString();
  const QRegularExpressionMatch told = QRegularExpression(
      "^kormil: причина: в таблице BF_O уже есть запись с ключом «(.+)»: похоже, перенос уже выполнялся; очистите "
      "новые таблицы или восстановите резервную копию \\(Сохранение в BF_O: UNIQUE constraint failed: BF_O\\.ID\\)$")
      .match(reasons[0]);
  ASSERT_TRUE(told.hasMatch()) << second.Streams().toStdString();
  EXPECT_TRUE(StoredKeys(path, "BF_O").contains(told.captured(1))) << told.captured(1).toStdString();
  EXPECT_FALSE(second.err.contains("повторите перенос")) << second.Streams().toStdString();
  // The second run has added its protocol, and changed nothing else.
  std::map<QString, QByteArray> after = FilesUnder(dir.path());
  const QString protocol = lines.filter(QRegularExpression("^kormil: протокол: ")).value(0).mid(QString("kormil: протокол: ").size());
  EXPECT_EQ(before.count(protocol), 0U) << protocol.toStdString();
  EXPECT_EQ(after.erase(protocol), 1U) << second.Streams().toStdString();
  EXPECT_TRUE(after == before) << "the second run changed the database";
}

// ============================================================== secrets

const QString kMarker = QStringLiteral("Marker-9f3k");

struct SecretCase {
  const char* name;
  QString database;  // "{pg}" the test server's address, "{db}" a demo file
  bool passwordInEnvironment;
  bool needsServer;
  std::array<int, 2> exitCodes;  // of a first and a second run
};

void PrintTo(const SecretCase& row, std::ostream* out) { *out << row.name; }

class SecretTest : public ::testing::TestWithParam<SecretCase> {};

// Whether the connection fails or a step does, the password is in no
// message box, no protocol line, nothing on either stream.
TEST_P(SecretTest, PasswordAppearsNowhere) {
  const SecretCase& row = GetParam();
  QString database = row.database;
  if (row.needsServer) {
    const QString server = qEnvironmentVariable("KORMIL_TEST_PG");
    if (server.isEmpty()) {
      if (qEnvironmentVariable("CI") == QLatin1String("true")) FAIL() << "KORMIL_TEST_PG is not set";
      GTEST_SKIP() << "KORMIL_TEST_PG is not set: no PostgreSQL server for this test";
    }
    QUrl url(server);
    url.setPath("/kormil_no_such_database");
    database.replace("{pg}", url.toString());
  }
  QTemporaryDir dir;
  const QString path = dir.filePath("demo.db");
  DemoDatabase::Write(path, DemoOptions{1, 3, 1, false});
  database.replace("{db}", path);
  QProcessEnvironment environment;
  if (row.passwordInEnvironment) environment.insert("PGPASSWORD", kMarker);
  const QStringList arguments{"--database", database, "--batch", "--reference", "--cardfile", "--log"};

  // Twice: the second run on a file fails at its first save.
  for (const int exitCode : row.exitCodes) {
    const ProgramRun result = RunProgram(arguments, environment);
    EXPECT_EQ(result.exitCode, exitCode) << result.Streams().toStdString();
    EXPECT_FALSE((result.out + result.err).contains(kMarker, Qt::CaseInsensitive)) << result.Streams().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, SecretTest,
    ::testing::Values(
        SecretCase{"UnreachableServer", "postgresql://kormil@127.0.0.1:1/kormil_test", true, false, {1, 1}},
        SecretCase{"ServerWithoutTheDatabase", "{pg}", true, true, {1, 1}},
        SecretCase{"OdbcPassword", "odbc:DRIVER=SQLite3;Database={db};UID=kormil;PWD=" + kMarker, false, false,
                   {0, 1}},
        SecretCase{"OdbcPasswordInBraces", "odbc:DRIVER=SQLite3;Database={db};PWD={" + kMarker + "};Timeout=1000",
                   false, false, {0, 1}},
        SecretCase{"OdbcPasswordWithBlanks", "odbc:DRIVER=SQLite3;Database={db}; PWD = " + kMarker + " ;", false, false,
                   {0, 1}},
        SecretCase{"OdbcPasswordOfAMissingSource", "odbc:DSN=kormil-missing;pwd=" + kMarker, false, false, {1, 1}}),
    CaseName<SecretCase>);

}  // namespace
