// The card-file run: its three steps with their protocol frames and lamps,
// the card-file branch of the Execute command, and a whole demo migration on
// SQLite and on PostgreSQL checked against what the earlier-release data
// implies.
#include "app/Kormilm2.h"
#include "app/widgets/TStatusBar.h"
#include "data/qor/TqorDatabase.h"
#include "schema/DemoDatabase.h"
#include "schema/SchemaSql.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/MigrationRun.h"
#include "tests/RecordingHost.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"
#include "transfer/Kormilc2.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTabWidget>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- a small card file

// Object U1 with two card records, the second at a time of day, and its
// norm N1 (also listed for the reference run).
const QStringList kSource = {
    "INSERT INTO BASFUND (UC, FName, OwnNum) VALUES ('U1', 'Станок', 'И-1')",
    "INSERT INTO INFONA (NACode, WType, WValue, WCipher) VALUES ('N1', '1', 12.5, 'Ш-1')",
    "INSERT INTO INFONAG VALUES (1, 'Станки', 1, 'N1')",
    "INSERT INTO BASFSUM VALUES ('K1', 'U1', '2001-01-31 00:00:00', '1', 'P1', '01', 'N1', 10, 10, 100)",
    "INSERT INTO BASFSUM VALUES ('K2', 'U1', '2001-02-28 09:45:00', '2', 'P1', '01', 'N1', 20, 10, 100)",
};

// Cells are joined by '|' and a null reads "<null>". The two records differ in department, 1 and
// 2, so each starts a period: the one of K1 ends at the date and time of K2, and the one of K2
// stays open because U1 has no disposal date.
const QStringList kLocationRows = {
    "K1|U1|2001-01-31 00:00:00|_NO__CODE_|И-1|1|P1|01|2001-02-28 09:45:00|_NO__CODE_",
    "K2|U1|2001-02-28 09:45:00|_NO__CODE_|И-1|2|P1|01|<null>|<null>"};
// Both records carry norm N1, so they make one period. It takes its ID and date from K1, the
// earlier record, and stays open.
const QStringList kNormRows = {"K1|U1|2001-01-31 00:00:00|_NO__CODE_|N1|Ш-1|12.5|d|<null>|<null>"};
// The records fall in January and February, so each keeps a row of its own. K2 opens with the 10
// that K1 closes with, and closes with 20.
const QStringList kBalanceRows = {"K1|U1|2001-01-31 00:00:00|100|0|10|100|10|<null>|1",
                                  "K2|U1|2001-02-28 09:45:00|100|10|10|100|20|<null>|1"};

// BF_W with whole days for Date_begin: K2 cannot be written.
QStringList LocationK2Refused() {
  // Takes the table from the program's own schema and changes one column type, so the other
  // columns stay in step with the schema. The function is called while kRunCases is being filled,
  // before a test body runs.
  for (const QString& statement : SchemaStatements(SchemaLayout::CurrentRelease)) {
    if (!statement.startsWith("CREATE TABLE BF_W (")) continue;
    // If the schema declared the column differently, replace would find nothing, K2 would be
    // accepted and the refusal cases would fail for an unclear reason.
    EXPECT_TRUE(statement.contains("Date_begin TIMESTAMP"));
    // The layouts exist by the time these statements run, so the table is dropped first. The
    // statement is copied because replace changes a string in place.
    return {"DROP TABLE BF_W", QString(statement).replace("Date_begin TIMESTAMP", "Date_begin INTEGER")};
  }
  ADD_FAILURE() << "no BF_W in the current release";
  return {};
}

QString ErrorLine(const char* message) { return QString("в процессе переноса возникла ошибка : ") + message; }
// The texts that go with teSourceOpen and teRecord in the cases below.
const char* const kSourceOpen = "Не удалось открыть источник данных";
const char* const kRecord = "Ошибка переноса данных";

// The lines of each step, with its passes marked " ok" or, after an earlier
// failure, not.
QStringList LocationLines(bool ok, int result = 2) {
  // The source always has two records here, while the result depends on the step and on refused
  // rows. Apart from the " ok" marks the lines of a clean and of a marked run are the same, since
  // the passes run either way.
  QStringList lines{"Источник :2 записей", " первый проход", "сортировка - UC;Dch"};
  if (ok) lines << " ok";
  lines << " второй проход" << "сортировка - UK";
  if (ok) lines << " ok";
  return lines << QString("Результат :%1 записей").arg(result);
}
// The norm step logs the same passes and sort orders as the location step, but ends with one row
// because K1 and K2 share a norm.
QStringList NormLines(bool ok) { return LocationLines(ok, 1); }
QStringList BalanceLines(bool ok) {
  // The result is fixed at two rows: the third pass has nothing to remove, as the two records lie
  // in different months.
  QStringList lines{"Источник :2 записей", " первый проход - перенос (проход по источнику)", "сортировка - UC;Dch"};
  if (ok) lines << " ok";
  lines << " второй проход - корректировать суммы на начало (проход по приемнику)";
  if (ok) lines << " ok";
  lines << " третий проход - убрать одинаковые месяцы (проход по приемнику)";
  if (ok) lines << " ok";
  return lines << "Результат :2 записей";
}

// The heading of a step gets " - ok" when the step ends without an error; otherwise it stands
// alone and an error line follows further down.
const QString kLocationsStep = "** Местонахождение";
const QString kNormsStep = "** Нормы амортизации";
const QString kBalancesStep = "** Сальдо денежных средств";

// Rows are compared as ordered lists, so the query has to fix the order: K1 before K2.
const char* const kLocationsQuery = "SELECT * FROM BF_W ORDER BY ID";
const char* const kNormsQuery = "SELECT * FROM BF_H ORDER BY ID";
const char* const kBalancesQuery = "SELECT * FROM BF_S ORDER BY ID";

// ============================================================== the run

struct RunCase {
  const char* name;
  QStringList setup;
  bool stop;
  // What TransferCardFile returns. It tells whether the run went through to its end, not whether
  // all went well: a case that goes on after a failure expects true together with an error code.
  bool result;
  TransferError error;
  RecordingHost::RunLamps lamps;  // locations, norms, balances; none for a step that did not end
  QStringList log;
  QStringList locations, norms, balances;  // the target tables afterwards
  // In these cases a source that cannot be opened shows one box, while a refused record is only
  // logged.
  int boxes;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

// In LocationRefusedStops the log counts one row, yet BF_W is empty afterwards, because the
// stopped step does not keep it. Going on keeps K1, with an open end since K2 never arrived. Its
// date reads 36922 because the column now holds whole days: 31 January 2001 counted from 30
// December 1899. K2 at 09:45 has no whole number.
const std::vector<RunCase> kRunCases = {
    {"AllSucceed",
     {},
     true,
     true,
     teNoError,
     {StepLamp::Succeeded, StepLamp::Succeeded, StepLamp::Succeeded},
     QStringList{kLocationsStep + " - ok"} + LocationLines(true) + QStringList{kNormsStep + " - ok"} + NormLines(true) +
         QStringList{kBalancesStep + " - ok"} + BalanceLines(true),
     kLocationRows,
     kNormRows,
     kBalanceRows,
     0},
    {"NormSourceMissingStops",
     {"DROP TABLE INFONA"},
     true,
     false,
     teSourceOpen,
     {StepLamp::Succeeded, StepLamp::Failed, std::nullopt},
     QStringList{kLocationsStep + " - ok"} + LocationLines(true) +
         QStringList{kNormsStep, ErrorLine(kSourceOpen), "Процесс остановлен!"},
     kLocationRows,
     {},
     {},
     1},
    // The step after the failed one runs and saves, but its lamp is red and
    // its error line carries the code of the failure before it.
    {"NormSourceMissingGoesOn",
     {"DROP TABLE INFONA"},
     false,
     true,
     teSourceOpen,
     {StepLamp::Succeeded, StepLamp::Failed, StepLamp::Failed},
     QStringList{kLocationsStep + " - ok"} + LocationLines(true) + QStringList{kNormsStep, ErrorLine(kSourceOpen)} +
         QStringList{kBalancesStep} + BalanceLines(false) + QStringList{ErrorLine(kSourceOpen)},
     kLocationRows,
     {},
     kBalanceRows,
     1},
    // A column only one transfer's source reads: that transfer alone cannot
    // open its source, whatever the others have read of the card file.
    {"LocationColumnMissingStops",
     {"ALTER TABLE BASFSUM DROP COLUMN Fioid"},
     true,
     false,
     teSourceOpen,
     {StepLamp::Failed, std::nullopt, std::nullopt},
     {kLocationsStep, ErrorLine(kSourceOpen), "Процесс остановлен!"},
     {},
     {},
     {},
     1},
    {"NormColumnMissingGoesOn",
     {"ALTER TABLE INFONA DROP COLUMN WType"},
     false,
     true,
     teSourceOpen,
     {StepLamp::Succeeded, StepLamp::Failed, StepLamp::Failed},
     QStringList{kLocationsStep + " - ok"} + LocationLines(true) + QStringList{kNormsStep, ErrorLine(kSourceOpen)} +
         QStringList{kBalancesStep} + BalanceLines(false) + QStringList{ErrorLine(kSourceOpen)},
     kLocationRows,
     {},
     kBalanceRows,
     1},
    {"BalanceColumnMissingStops",
     {"ALTER TABLE BASFSUM DROP COLUMN SumM"},
     true,
     false,
     teSourceOpen,
     {StepLamp::Succeeded, StepLamp::Succeeded, StepLamp::Failed},
     QStringList{kLocationsStep + " - ok"} + LocationLines(true) + QStringList{kNormsStep + " - ok"} +
         NormLines(true) + QStringList{kBalancesStep, ErrorLine(kSourceOpen), "Процесс остановлен!"},
     kLocationRows,
     kNormRows,
     {},
     1},
    {"LocationRefusedStops",
     LocationK2Refused(),
     true,
     false,
     teRecord,
     {StepLamp::Failed, std::nullopt, std::nullopt},
     {kLocationsStep, "Источник :2 записей", " первый проход", "сортировка - UC;Dch", "запись 2 - ошибка переноса",
      "Результат :1 записей", ErrorLine(kRecord), "Процесс остановлен!"},
     {},
     {},
     {},
     0},
    {"LocationRefusedGoesOn",
     LocationK2Refused(),
     false,
     true,
     teRecord,
     {StepLamp::Failed, StepLamp::Failed, StepLamp::Failed},
     QStringList{kLocationsStep, "Источник :2 записей", " первый проход", "сортировка - UC;Dch",
                 "запись 2 - ошибка переноса", " второй проход", "сортировка - UK", "Результат :1 записей",
                 ErrorLine(kRecord), kNormsStep} +
         NormLines(false) + QStringList{ErrorLine(kRecord), kBalancesStep} + BalanceLines(false) +
         QStringList{ErrorLine(kRecord)},
     {"K1|U1|36922|_NO__CODE_|И-1|1|P1|01|<null>|<null>"},
     kNormRows,
     kBalanceRows,
     0},
};

// The parameter pairs a case with whether the protocol is on, so each case runs both ways against
// the same expected tables, lamps and codes.
class CardFileRunTest : public ::testing::TestWithParam<std::tuple<RunCase, bool>> {
 protected:
  // Declared first because commander_ is constructed from its database.
  TestDatabase db_{TestEngineKind::Sqlite};
  MessageBoxRecorder boxes_;
  RecordingHost host_;
  CkormilCommander commander_{db_.Database()};
};

// The protocol is written exactly when asked for; nothing else depends on it.
TEST_P(CardFileRunTest, RunsTheStepsInOrderAndStopsOnlyWhenAsked) {
  const auto& [c, logging] = GetParam();
  REQUIRE_TEST_DATABASE(db_);
  db_.CreateLayouts();
  db_.ExecAll(kSource);
  // Comes after the layouts and the source rows, since the setup drops tables and columns that
  // have to exist by then.
  db_.ExecAll(c.setup);
  host_.options.protocol = logging;
  host_.options.stopOnError = c.stop;

  EXPECT_EQ(commander_.TransferCardFile(host_), c.result);

  EXPECT_EQ(commander_.Error, c.error);
  // A step that was never reached has no lamp value at all, which is different from a failed one.
  EXPECT_EQ(host_.Lamps(TransferRun::CardFile), c.lamps);
  // A card-file run must leave the lamps of the reference run alone; the empty value stands for no
  // step ended.
  EXPECT_EQ(host_.Lamps(TransferRun::Reference), RecordingHost::RunLamps{});
  EXPECT_EQ(host_.LogLines(), logging ? c.log : QStringList());
  EXPECT_EQ(db_.Rows(kLocationsQuery), c.locations);
  EXPECT_EQ(db_.Rows(kNormsQuery), c.norms);
  EXPECT_EQ(db_.Rows(kBalancesQuery), c.balances);
  EXPECT_EQ(boxes_.Boxes().size(), static_cast<size_t>(c.boxes));
  // Both tables have to be closed on each way out, also when a source failed to open or a record
  // was refused.
  EXPECT_FALSE(host_.SRC.Active());
  EXPECT_FALSE(host_.DST.Active());
}

// Test names may hold only letters, digits and underscores and have to be unique, so the suffix
// tells the two runs of a case apart.
std::string RunCaseName(const ::testing::TestParamInfo<CardFileRunTest::ParamType>& param) {
  return std::string(std::get<0>(param.param).name) + (std::get<1>(param.param) ? "_Logged" : "_Silent");
}

// Eight cases, each with and without the protocol, make sixteen tests.
INSTANTIATE_TEST_SUITE_P(Cases, CardFileRunTest, ::testing::Combine(::testing::ValuesIn(kRunCases), ::testing::Bool()),
                         RunCaseName);

// ============================================================== the Execute command

const QDateTime kNow(QDate(2026, 12, 18), QTime(14, 5, 9));
const QString kWaiting = "Ожидание команды";
const QString kFailed = "Ошибка выполнения команды";
// The time is that of kNow, which the test sets as the window's clock, so the end lines can be
// compared in full.
const QString kReferenceEnd = "*** перенос справочников завершен 14:05:09";
const QString kCardFileEnd = "*** перенос картотеки завершен 14:05:09";

// The reference run's lines: one object, one norm, no classification.
QStringList ObjectLines() { return {"Источник :1 записей", "сортировка - UC", "Результат :1 записей"}; }
QStringList NormEntryLines() { return {"Источник :1 записей", "сортировка - GIndex", "Результат :1 записей"}; }
// The source is empty and the result still counts one row. ReferenceFailsGoesOn, where the norms
// failed before this step, expects 0 and therefore spells its lines out.
QStringList ClassLines() {
  return {"Источник :0 записей", "сортировка - GNumber;GName;SName;Code", "Результат :1 записей"};
}

// The card file is ticked in each case; the cases differ in whether the reference books run before
// it, what breaks, and whether an error stops the command.
struct ExecuteCase {
  const char* name;
  bool reference;  // "справочников" ticked besides "картотеки"
  QStringList setup;  // run once the command has passed its checks
  bool stop;
  // In the order of the steps: 0 for a step that did not run, 1 for success, 2 for failure.
  std::array<int, 3> referenceLamps, cardFileLamps;
  // The tag of the status bar and the text of its panel 1. After going on past an error it is back
  // to waiting, though lamps are red.
  std::pair<int, QString> status;
  // The window closes only after a run without errors: ReferenceFailsGoesOn reaches its end and
  // still leaves the window open.
  bool closed;  // "Закрыть окно по завершению процесса" is ticked
  QStringList log;  // after the start line
  // Either the three card-file tables hold the same rows as after a clean run, or all three are
  // empty.
  bool cardFileSaved;
  // Still 1 when the reference run stops at the norms: the objects step before them has already
  // been kept. It is 0 when only the card file was chosen.
  int objects;  // rows of BF_O afterwards
};

void PrintTo(const ExecuteCase& c, std::ostream* out) { *out << c.name; }

const QStringList kCardFileOk = QStringList{kLocationsStep + " - ok"} + LocationLines(true) +
                                QStringList{kNormsStep + " - ok"} + NormLines(true) +
                                QStringList{kBalancesStep + " - ok"} + BalanceLines(true);

// The last two cases break the same table and differ only in stop. Stopping leaves the
// classification and the card file unrun; going on runs them and saves their rows, but marks each
// of them failed with the code left by the norms.
const std::vector<ExecuteCase> kExecuteCases = {
    // Only "картотеки", as code can tick it: the card-file run starts with
    // the outcome code 0.
    {"OnlyCardFile",
     false,
     {},
     true,
     {0, 0, 0},
     {1, 1, 1},
     {0, kWaiting},
     true,
     kCardFileOk + QStringList{"", kCardFileEnd},
     true,
     0},
    {"BothRunsSucceed",
     true,
     {},
     true,
     {1, 1, 1},
     {1, 1, 1},
     {0, kWaiting},
     true,
     QStringList{"** Объекты - ok"} + ObjectLines() + QStringList{"** Нормы амортизации - ok"} + NormEntryLines() +
         QStringList{"** Классификация - ok"} + ClassLines() + QStringList{"", kReferenceEnd} + kCardFileOk +
         QStringList{"", kCardFileEnd},
     true,
     1},
    // The norms' source goes missing: the card-file run is skipped.
    {"ReferenceFailsStops",
     true,
     {"DROP TABLE INFONAG"},
     true,
     {1, 2, 0},
     {0, 0, 0},
     {2, kFailed},
     false,
     QStringList{"** Объекты - ok"} + ObjectLines() +
         QStringList{"** Нормы амортизации", ErrorLine(kSourceOpen), "Процесс остановлен!", "", kReferenceEnd},
     false,
     1},
    // Going on, every later step carries the reference run's code.
    {"ReferenceFailsGoesOn",
     true,
     {"DROP TABLE INFONAG"},
     false,
     {1, 2, 2},
     {2, 2, 2},
     {0, kWaiting},
     false,
     QStringList{"** Объекты - ok"} + ObjectLines() +
         QStringList{"** Нормы амортизации", ErrorLine(kSourceOpen), "** Классификация"} +
         QStringList{"Источник :0 записей", "сортировка - GNumber;GName;SName;Code", "Результат :0 записей"} +
         QStringList{ErrorLine(kSourceOpen), "", kReferenceEnd, kLocationsStep} + LocationLines(false) +
         QStringList{ErrorLine(kSourceOpen), kNormsStep} + NormLines(false) +
         QStringList{ErrorLine(kSourceOpen), kBalancesStep} + BalanceLines(false) +
         QStringList{ErrorLine(kSourceOpen), "", kCardFileEnd},
     true,
     1},
};

class ExecuteCardFileTest : public ::testing::TestWithParam<ExecuteCase> {
 protected:
  TestDatabase db_{TestEngineKind::Sqlite};
  MessageBoxRecorder boxes_;
  // Its atStart hook lets the test damage the source once the command has begun, so that the
  // failure meets a transfer step and not the checks made beforehand.
  WindowActingAtStart form_;
};

TEST_P(ExecuteCardFileTest, RunsTheCardFileUnlessTheReferenceRunStopped) {
  const ExecuteCase& c = GetParam();
  REQUIRE_TEST_DATABASE(db_);
  db_.CreateLayouts();
  db_.ExecAll(kSource);
  // The lambda refers to c and to the test object, which both outlive the click that calls it.
  form_.atStart = [&] { db_.ExecAll(c.setup); };
  form_.SetClock([] { return kNow; });
  // CheckInfo stands for the reference books and CheckObjs for the card file.
  form_.CheckInfo->setChecked(c.reference);
  form_.CheckObjs->setChecked(true);
  form_.CheckStopErr->setChecked(c.stop);
  form_.CheckLog->setChecked(true);
  // Ticked in each case, so whether the window is still visible afterwards tells if the command
  // considered the run successful.
  form_.CheckClose->setChecked(true);
  // The window has to be visible before the command, or the check that it closed would prove
  // nothing.
  form_.show();
  QCoreApplication::processEvents();

  form_.ButtonDOClick();

  EXPECT_TRUE(form_.LastCommand().ran);
  // The numbers of the bars do not follow the steps: 13 is the objects, 11 the norms and 12 the
  // classification.
  EXPECT_EQ((std::array<int, 3>{form_.StatusBar13->Tag(), form_.StatusBar11->Tag(), form_.StatusBar12->Tag()}),
            c.referenceLamps);
  // Locations, norms and balances; the numbering skips 23.
  EXPECT_EQ((std::array<int, 3>{form_.StatusBar21->Tag(), form_.StatusBar22->Tag(), form_.StatusBar24->Tag()}),
            c.cardFileLamps);
  EXPECT_EQ(std::make_pair(form_.StatusBar1->Tag(), form_.StatusBar1->PanelText(1)), c.status);
  EXPECT_EQ(form_.isVisible(), !c.closed);
  // The page follows the run in progress: once the card file has begun, its page stays in front,
  // otherwise the page of the reference books does.
  EXPECT_EQ(form_.PageControl2->currentWidget(), c.cardFileLamps[0] != 0 ? form_.TabSheetObjs : form_.TabSheetInfo);
  // The reconciliation is taken out first, so the expected logs hold just the lines of the steps
  // and runs.
  const QStringList lines = WithoutReconciliation(form_.LogLines());
  ASSERT_FALSE(lines.isEmpty());
  // Only the beginning of the start line is compared. The line after it names the backup, and the
  // expected log of the case begins at the third.
  EXPECT_TRUE(lines.first().startsWith("**** Старт ")) << lines.first().toStdString();
  // The copy of the database taken before writing, beside it.
  EXPECT_EQ(lines.value(1), "Резервная копия: " + QDir::toNativeSeparators(form_.LastCommand().backup));
  // The rest of the name is left open; the full path is compared with the log through LastCommand.
  EXPECT_TRUE(QFileInfo(form_.LastCommand().backup).fileName().startsWith("test.before-migration-"))
      << form_.LastCommand().backup.toStdString();
  EXPECT_EQ(lines.mid(2), c.log);
  EXPECT_EQ(db_.Rows(kLocationsQuery), c.cardFileSaved ? kLocationRows : QStringList());
  EXPECT_EQ(db_.Rows(kNormsQuery), c.cardFileSaved ? kNormRows : QStringList());
  EXPECT_EQ(db_.Rows(kBalancesQuery), c.cardFileSaved ? kBalanceRows : QStringList());
  EXPECT_EQ(db_.Rows("SELECT count(*) FROM BF_O").value(0).toInt(), c.objects);
  EXPECT_FALSE(db_.Database().Connected());
}

std::string ExecuteCaseName(const ::testing::TestParamInfo<ExecuteCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Execute, ExecuteCardFileTest, ::testing::ValuesIn(kExecuteCases), ExecuteCaseName);

// ============================================================== a whole demo migration

const DemoOptions kDemo{7, 60, 3, false};

// Both layouts and the demo data in the file of an SQLite test database.
void FillDemo(TestDatabase& db) {
  sqlite3* handle = nullptr;
  // The file has to exist already, since no create flag is given. The handle is closed even when
  // opening fails, as SQLite requires.
  if (sqlite3_open_v2(db.DatabaseName().toUtf8().constData(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    throw std::runtime_error("cannot open the SQLite test database");
  }
  try {
    DemoDatabase::CreateLayouts(handle);
    DemoDatabase::Fill(handle, kDemo);
  } catch (...) {
    // The handle is a plain pointer that nothing else releases, so it is closed before the
    // exception goes on to the test.
    sqlite3_close(handle);
    throw;
  }
  sqlite3_close(handle);
}


// Turns "2001-02-28 09:45:00" into "2001-02". With the year first and a two-digit month, such
// texts compare in the order of time.
QString Month(const QString& date) { return date.left(7); }
// Makes a null cell equal to an empty one when places and norms are compared, so a change from one
// to the other starts no new period.
QString Shown(const QString& value) { return value == "<null>" ? QString() : value; }  // a null reads as ""

// What the earlier-release rows imply, worked out from the card records
// alone: which records start a location or norm period, which one opens a
// month of balances, and the closing sums each object ends with.
struct Implied {
  int objects = 0;
  // Not compared with the result; it proves that the demo data has disposals to check.
  int disposedObjects = 0;
  // All records that count for balances, including several in one month, while monthStarts has one
  // entry for each object and month.
  int keptBalanceRecords = 0;
  // Keys of the card records that open a period or a month; the migrated rows are expected to
  // carry them as their ID.
  QStringList locationStarts, normStarts, monthStarts;
  std::map<QString, QString> disposal;      // object -> DDOut, "<null>" for none
  std::map<QString, QString> lastClosing;   // object -> "BalCost|SumT" of its last transferred record
};

// Walks the card records once by object and date, comparing each with the one before. It reads
// only the earlier-release tables, so the expectation does not rest on the code under test.
Implied ImpliedBy(TestDatabase& db) {
  Implied implied;
  for (const QString& row : db.Rows("SELECT UC, DDOut FROM BASFUND")) {
    const QStringList f = row.split('|');
    implied.disposal[f[0]] = f[1];
    ++implied.objects;
    if (f[1] != "<null>") ++implied.disposedObjects;
  }
  // These keys begin with the object's code, so the first record of an object differs from the
  // last one of the object before, even at the same place or in the same month.
  QString placeBefore, normBefore, monthBefore;
  // The fields are read below by their position in this list, from f[0] for UK to f[10] for DDOut,
  // so a column added in between shifts them.
  for (const QString& row : db.Rows("SELECT W.UK, W.UC, W.Dch, B.OwnNum, W.Dep, W.Fioid, W.Bal, W.NACode, W.SumT, "
                                    "W.BalCost, B.DDOut FROM BASFSUM AS W INNER JOIN BASFUND AS B ON W.UC = B.UC "
                                    "ORDER BY W.UC, W.Dch")) {
    const QStringList f = row.split('|');
    const QString& uk = f[0];
    const QString& uc = f[1];
    const QString month = Month(f[2]);
    // For an object disposed of in May 2003, a record of April counts for periods and balances,
    // one of May for balances only, and one of June for neither.
    const bool disposed = f[10] != "<null>";
    // Periods leave out the disposal month, balances only later months.
    if (!disposed || month < Month(f[10])) {
      const QString place = uc + '|' + Shown(f[3]) + '|' + Shown(f[4]) + '|' + Shown(f[5]) + '|' + Shown(f[6]);
      const QString norm = uc + '|' + Shown(f[7]);
      if (place != placeBefore) implied.locationStarts << uk;
      if (norm != normBefore) implied.normStarts << uk;
      // Compares with the record just before, not with all earlier ones: an object that moves from
      // A to B and back to A has three periods.
      placeBefore = place;
      normBefore = norm;
    }
    if (!disposed || month <= Month(f[10])) {
      ++implied.keptBalanceRecords;
      // With two records in one month, the first gives the row its ID, while the closing sums
      // below are overwritten by the second.
      if (uc + month != monthBefore) implied.monthStarts << uk;
      monthBefore = uc + month;
      implied.lastClosing[uc] = f[9] + '|' + f[8];
    }
  }
  // SortedIds sorts in the same way, so both sides follow the order of QString and not the
  // collation of a database.
  implied.locationStarts.sort();
  implied.normStarts.sort();
  implied.monthStarts.sort();
  return implied;
}

QStringList SortedIds(TestDatabase& db, const QString& table) {
  QStringList ids = db.Rows("SELECT ID FROM " + table);
  ids.sort();
  return ids;
}

// Every period of an object ends where its next one begins; the latest one
// ends at the object's disposal, or stays open.
void ExpectChainedPeriods(TestDatabase& db, const QString& table, const Implied& implied) {
  SCOPED_TRACE(table.toStdString());
  // The order puts the periods of an object next to each other, so each row's successor is its
  // next period or belongs to another object.
  const QStringList rows = db.Rows("SELECT Obj_ID, Date_begin, Date_end, Doc_end FROM " + table +
                                   " ORDER BY Obj_ID, Date_begin");
  int closedByDisposal = 0;
  for (int i = 0; i < rows.size(); ++i) {
    const QStringList period = rows[i].split('|');
    // After the last row two empty strings take the place of a next period; the empty object code
    // does not match, so that row is checked against the disposal.
    const QStringList next = i + 1 < rows.size() ? rows[i + 1].split('|') : QStringList{QString(), QString()};
    // For periods starting in January and March, the first has to end at the start of the second
    // and the last at DDOut, where "<null>" means still open.
    const QString end = next[0] == period[0] ? next[1] : implied.disposal.at(period[0]);
    ASSERT_EQ(period[2], end) << rows[i].toStdString();
    // The closing document is set exactly when the period has an end.
    EXPECT_EQ(period[3], end == "<null>" ? "<null>" : "_NO__CODE_") << rows[i].toStdString();
    if (next[0] != period[0] && end != "<null>") ++closedByDisposal;
  }
  // Without a single period closed by a disposal, that half of the rule would have passed
  // unchecked.
  EXPECT_GT(closedByDisposal, 0);
}

// One row per object and month, each opening where the object's row before
// closed, the last closing as the object's last transferred record.
void ExpectChainedMonths(TestDatabase& db, const Implied& implied) {
  const QStringList rows =
      db.Rows("SELECT Obj_ID, Date_S, Cost_begin, SumT_begin, Cost_end, SumT_end FROM BF_S ORDER BY Obj_ID, Date_S");
  std::map<QString, QString> lastClosing;
  for (int i = 0; i < rows.size(); ++i) {
    const QStringList row = rows[i].split('|');
    // Overwritten row by row, so the object's latest month remains for the comparison at the end.
    lastClosing[row[0]] = row[4] + '|' + row[5];
    if (i == 0) continue;
    const QStringList before = rows[i - 1].split('|');
    // The first row of an object has no predecessor, so its opening sums are not checked here.
    if (before[0] != row[0]) continue;
    // Rows are sorted by date, so two rows of one month would be neighbours; comparing neighbours
    // is enough to find a duplicate.
    ASSERT_NE(Month(before[1]), Month(row[1])) << rows[i].toStdString();
    ASSERT_EQ(row[2] + '|' + row[3], before[4] + '|' + before[5]) << rows[i].toStdString();
  }
  // Comparing the whole maps also finds an object that has no balance row or one that should have
  // none.
  EXPECT_EQ(lastClosing, implied.lastClosing);
}

// Checks the outcome first, then that the data is rich enough, then the tables: counts and IDs
// before the chains of periods and months.
void ExpectMigrated(TestDatabase& db, const MigrationRun& migration, const Implied& implied) {
  EXPECT_TRUE(migration.outcome.Succeeded()) << migration.boxes.join(" / ").toStdString();
  EXPECT_TRUE(migration.boxes.isEmpty()) << migration.boxes.join(" / ").toStdString();
  EXPECT_EQ(migration.lamps, (std::array<int, 6>{1, 1, 1, 1, 1, 1}));
  EXPECT_FALSE(db.Database().Connected());
  // The demo data exercises what is checked: disposals, and months with
  // more than one record.
  ASSERT_GT(implied.disposedObjects, 0);
  // Fewer months than records means that some month holds several, so the pass that merges equal
  // months has work to do.
  ASSERT_LT(implied.monthStarts.size(), implied.keptBalanceRecords);

  ::testing::Test::RecordProperty("card_records_in_balances", implied.keptBalanceRecords);
  ::testing::Test::RecordProperty("BF_W", static_cast<int>(implied.locationStarts.size()));
  ::testing::Test::RecordProperty("BF_H", static_cast<int>(implied.normStarts.size()));
  ::testing::Test::RecordProperty("BF_S", static_cast<int>(implied.monthStarts.size()));
  EXPECT_EQ(db.Rows("SELECT count(*) FROM BF_O").value(0).toInt(), implied.objects);
  EXPECT_EQ(SortedIds(db, "BF_W"), implied.locationStarts);
  EXPECT_EQ(SortedIds(db, "BF_H"), implied.normStarts);
  EXPECT_EQ(SortedIds(db, "BF_S"), implied.monthStarts);
  ExpectChainedPeriods(db, "BF_W", implied);
  ExpectChainedPeriods(db, "BF_H", implied);
  ExpectChainedMonths(db, implied);
}

TEST(DemoMigrationTest, SqliteCardFileMatchesWhatTheDataImplies) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  FillDemo(db);
  // Worked out before the migration, so nothing the run writes can influence the expectation.
  const Implied implied = ImpliedBy(db);

  const MigrationRun migration = MigrateBothRuns(db);

  ExpectMigrated(db, migration, implied);
}

// The same data on the server: the same checks, the same counts, and the
// card-file tables equal to those of the SQLite migration row by row.
TEST(DemoMigrationTest, PostgresGivesTheSameCardFileAsSqlite) {
  TestDatabase local(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(local);
  TestDatabase server(TestEngineKind::Postgres);
  REQUIRE_TEST_DATABASE(server);
  FillDemo(local);
  server.CreateLayouts();
  // Only the source tables are copied. The target tables on the server are empty until the
  // migration there fills them.
  server.CopyTablesFrom(local.DatabaseName(), SchemaTables(SchemaLayout::EarlierRelease));
  const Implied onSqlite = ImpliedBy(local);
  const Implied onServer = ImpliedBy(server);
  // Shows first that the copied data means the same on both engines, so a difference found further
  // down comes from the migration.
  EXPECT_EQ(onServer.objects, onSqlite.objects);
  EXPECT_EQ(onServer.locationStarts, onSqlite.locationStarts);
  EXPECT_EQ(onServer.normStarts, onSqlite.normStarts);
  EXPECT_EQ(onServer.monthStarts, onSqlite.monthStarts);
  // The SQLite side only serves as the reference here; its tables are examined in the test above,
  // so a successful run is enough.
  ASSERT_TRUE(MigrateBothRuns(local).outcome.Succeeded());

  const MigrationRun migration = MigrateBothRuns(server);

  ExpectMigrated(server, migration, onServer);
  for (const char* table : {"BF_O", "BF_W", "BF_H", "BF_S"}) {
    SCOPED_TRACE(table);
    // The rows are sorted in the program, since neither query asks for an order and the engines
    // may order text differently.
    QStringList serverRows = server.Rows(QString("SELECT * FROM ") + table);
    QStringList localRows = local.Rows(QString("SELECT * FROM ") + table);
    serverRows.sort();
    localRows.sort();
    EXPECT_EQ(serverRows, localRows);
  }
}

}  // namespace
