// The checks before the first write: every source query of the chosen runs
// can be prepared, with the tables and columns it names, and every target
// has each column its writers set. A database that fails them is told in
// one box with every problem and is left as it was; the lists of columns
// the check requires are exactly those the writers set.
#include "app/Kormilm2.h"
#include "data/qor/TqorError.h"
#include "schema/SchemaSql.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/MigrationRun.h"
#include "tests/RecordingHost.h"
#include "tests/SmallFixture.h"
#include "tests/TableSnapshot.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"
#include "transfer/Kormilc2.h"
#include "transfer/Kormilsql2.h"
#include "transfer/QueryNames.h"
#include "transfer/StepSchema.h"

#include <QCheckBox>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const QString kRefused = QStringLiteral("Перенос не начат, в базе данных ничего не изменено.\n\nПричина:\n");

// The engines a case exists on.
enum Engines : uint8_t { kOnSqlite = 1, kOnPostgres = 2, kOnOdbc = 4, kOnSqliteFiles = kOnSqlite | kOnOdbc,
                         kEveryEngine = kOnSqlite | kOnPostgres | kOnOdbc };

uint8_t EngineBit(TestEngineKind kind) {
  switch (kind) {
    case TestEngineKind::Sqlite: return kOnSqlite;
    case TestEngineKind::Postgres: return kOnPostgres;
    case TestEngineKind::Odbc: return kOnOdbc;
  }
  return 0;
}

template <class Case>
std::string EngineCaseName(const ::testing::TestParamInfo<std::tuple<Case, TestEngineKind>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + EngineName(std::get<1>(info.param));
}

template <class Case>
std::vector<std::tuple<Case, TestEngineKind>> OnTheirEngines(const std::vector<Case>& cases) {
  std::vector<std::tuple<Case, TestEngineKind>> params;
  for (const Case& row : cases)
    for (const TestEngineKind kind : AllTestEngines())
      if ((row.engines & EngineBit(kind)) != 0) params.emplace_back(row, kind);
  return params;
}

QStringList EveryTable() { return EarlierReleaseTables() + CurrentReleaseTables(); }

// ============================================================== refused before anything is written

struct RefusedCase {
  const char* name;
  QStringList statements;  // run on the small fixture
  uint8_t engines;
  // The box's lines under its heading; one that ends with '*' only has to
  // start with the rest (the engine's own words follow).
  QStringList problems;
};

void PrintTo(const RefusedCase& row, std::ostream* out) { *out << row.name; }

const QString kCardFileQuery = QStringLiteral("запрос к таблицам BASFSUM, BASFUND не удалось подготовить: *");
const QString kNormHistoryQuery =
    QStringLiteral("запрос к таблицам BASFSUM, BASFUND, INFONA не удалось подготовить: *");

const QString kNoMilliseconds = QStringLiteral(
    ", который не хранит дату и время с точностью до миллисекунды (округлил бы их или отбросил часть): измените "
    "его тип на timestamp");

// The engine names the table behind the view, and the reason says so in Russian.
const QString kViewTableGone = QStringLiteral("в базе данных нет таблицы main.BASFSUM_rows: *");

const std::vector<RefusedCase> kRefusedCases = {
    {"SourceTableMissing", {"DROP TABLE BASFSUM"}, kEveryEngine, {"нет таблицы BASFSUM"}},
    {"SourceColumnMissing", {"ALTER TABLE BASFUND DROP COLUMN OwnNum"}, kEveryEngine,
     {"в таблице BASFUND нет столбца OwnNum"}},
    {"TargetTableMissing", {"DROP TABLE BF_S"}, kEveryEngine, {"нет таблицы BF_S"}},
    {"TargetColumnMissing", {"ALTER TABLE BF_W DROP COLUMN Acc_ID"}, kEveryEngine,
     {"в таблице BF_W нет столбца Acc_ID"}},
    {"TwoProblems", {"DROP TABLE INFONAG", "ALTER TABLE BF_H DROP COLUMN Norm"}, kEveryEngine,
     {"нет таблицы INFONAG", "в таблице BF_H нет столбца Norm"}},
    // A column and the key of one target, told in the same box.
    {"ColumnAndKey",
     {"DROP TABLE BF_S",
      "CREATE TABLE BF_S (ID VARCHAR, Obj_ID VARCHAR, Date_S TIMESTAMP, Cost_begin DOUBLE PRECISION, "
      "SumT_begin DOUBLE PRECISION, SumM DOUBLE PRECISION, Cost_end DOUBLE PRECISION, SumT_end DOUBLE PRECISION, "
      "rec_Lock VARCHAR)"},
     kEveryEngine,
     {"в таблице BF_S нет столбца ACost",
      "в таблице BF_S нет первичного ключа или уникального индекса по ID: строки с одинаковым ключом не были бы "
      "замечены"}},
    // Every table and column is there, and the engine refuses the query all
    // the same: its reason is given.
    {"ViewOfATableGone",
     {"ALTER TABLE BASFSUM RENAME TO BASFSUM_rows", "CREATE VIEW BASFSUM AS SELECT * FROM BASFSUM_rows",
      "DROP TABLE BASFSUM_rows"},
     kOnSqliteFiles, {kViewTableGone, kViewTableGone}},
    // Date-times that the server would round or cut: timestamps of fewer
    // than three digits of a second (a domain's as well), a date, a time.
    {"DateTimesWithoutMilliseconds",
     {"ALTER TABLE BF_O ALTER COLUMN DD_Out TYPE date", "CREATE DOMAIN whole_seconds AS timestamp(0)",
      "ALTER TABLE BF_W ALTER COLUMN Date_begin TYPE whole_seconds", "ALTER TABLE BF_H ALTER COLUMN Date_end TYPE time",
      "ALTER TABLE BF_S ALTER COLUMN Date_S TYPE timestamptz(2)"},
     kOnPostgres,
     {"в таблице BF_O столбец DD_Out имеет тип date" + kNoMilliseconds,
      "в таблице BF_W столбец Date_begin имеет тип whole_seconds" + kNoMilliseconds,
      "в таблице BF_H столбец Date_end имеет тип time without time zone" + kNoMilliseconds,
      "в таблице BF_S столбец Date_S имеет тип timestamp(2) with time zone" + kNoMilliseconds}},
    {"ColumnsThatCannotBeCompared",
     {"ALTER TABLE BASFSUM ALTER COLUMN UC TYPE bytea USING convert_to(UC, 'UTF8')"}, kOnPostgres,
     {kCardFileQuery, kNormHistoryQuery}},
};

void ExpectLines(const QStringList& lines, const QStringList& expected) {
  ASSERT_EQ(lines.size(), expected.size()) << lines.join(" / ").toStdString();
  for (int i = 0; i < lines.size(); ++i) {
    if (expected[i].endsWith('*'))
      EXPECT_TRUE(lines[i].startsWith(expected[i].chopped(1))) << lines[i].toStdString();
    else
      EXPECT_EQ(lines[i], expected[i]);
  }
}

class RefusedTest : public ::testing::TestWithParam<std::tuple<RefusedCase, TestEngineKind>> {};

TEST_P(RefusedTest, TellsEveryProblemInOneBoxAndChangesNothing) {
  const auto& [row, kind] = GetParam();
  TestDatabase db(kind);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  db.ExecAll(row.statements);
  const TableSnapshot before = TakeSnapshot(db, EveryTable());

  const MigrationRun migration = MigrateBothRuns(db);

  EXPECT_FALSE(migration.outcome.ran);
  ASSERT_EQ(migration.boxes.size(), 1) << migration.boxes.join(" / ").toStdString();
  const QString box = migration.boxes.front();
  ASSERT_TRUE(box.startsWith(kRefused)) << box.toStdString();
  ExpectLines(box.mid(kRefused.size()).split('\n'), row.problems);
  EXPECT_TRUE(migration.log.isEmpty()) << migration.log.join(" / ").toStdString();
  EXPECT_EQ(migration.lamps, (std::array<int, 6>{}));
  EXPECT_TRUE(TakeSnapshot(db, EveryTable()) == before);
}

INSTANTIATE_TEST_SUITE_P(Schema, RefusedTest, ::testing::ValuesIn(OnTheirEngines(kRefusedCases)),
                         EngineCaseName<RefusedCase>);

// ============================================================== what passes

// Only the chosen runs are checked, and letters of another case name the
// same column.
struct PassCase {
  const char* name;
  bool reference, cardFile;
  QStringList statements;
  uint8_t engines;
};

void PrintTo(const PassCase& row, std::ostream* out) { *out << row.name; }

const std::vector<PassCase> kPassCases = {
    {"ReferenceBesideABrokenCardFile", true, false, {"DROP TABLE BASFSUM", "ALTER TABLE BF_W DROP COLUMN Acc_ID"},
     kEveryEngine},
    {"CardFileBesideBrokenReferenceBooks", false, true, {"DROP TABLE Codes", "DROP TABLE BF_O"}, kEveryEngine},
    {"DateTimesToTheMillisecondOrFiner", true, true,
     {"ALTER TABLE BF_S ALTER COLUMN Date_S TYPE timestamp(3)", "ALTER TABLE BF_W ALTER COLUMN Date_end TYPE timestamp(6)"},
     kOnPostgres},
    {"ColumnsInOtherLetterCase", true, true,
     {"ALTER TABLE BF_W RENAME COLUMN Acc_ID TO ACC_ID", "ALTER TABLE BASFUND RENAME COLUMN OwnNum TO ownnum"},
     kOnSqliteFiles},
};

class PassTest : public ::testing::TestWithParam<std::tuple<PassCase, TestEngineKind>> {};

TEST_P(PassTest, RunsTheChosenRunsToTheirEnd) {
  const auto& [row, kind] = GetParam();
  TestDatabase db(kind);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  db.ExecAll(row.statements);
  const UseDatabase use(&db.Database());
  const MessageBoxRecorder boxes;
  TFormkormil form;
  form.CheckInfo->setChecked(row.reference);
  form.CheckObjs->setChecked(row.cardFile);

  form.ButtonDOClick();

  EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(" / ").toStdString();
  EXPECT_TRUE(form.LastCommand().Succeeded());
  const std::map<std::string, QStringList>& complete = CompleteResult(kind);
  const std::map<std::string, QStringList> written = Parts(db);
  std::vector<const char*> results;
  if (row.reference) results.insert(results.end(), {"BF_O", "BF_Norm i", "BF_Norm c"});
  if (row.cardFile) results.insert(results.end(), {"BF_W", "BF_H", "BF_S"});
  for (const char* result : results) EXPECT_EQ(written.at(result), complete.at(result)) << result;
}

INSTANTIATE_TEST_SUITE_P(Schema, PassTest, ::testing::ValuesIn(OnTheirEngines(kPassCases)), EngineCaseName<PassCase>);

// ============================================================== the lists of columns

// Each step's transfer, run without the Execute command and its checks.
bool (CkormilCommander::*TransferOf(TransferStep step))(TransferHost&) {
  switch (step) {
    case TransferStep::Objects: return &CkormilCommander::TransferObjects;
    case TransferStep::Norms: return &CkormilCommander::TransferNorms;
    case TransferStep::Classification: return &CkormilCommander::TransferClassification;
    case TransferStep::Locations: return &CkormilCommander::TransferLocations;
    case TransferStep::NormHistory: return &CkormilCommander::TransferNormHistory;
    case TransferStep::Balances: return &CkormilCommander::TransferBalances;
  }
  return nullptr;
}

// Whether the columns of a "PRIMARY KEY (a, b)" line are all among columns.
bool KeyAmong(const QString& line, const QStringList& columns) {
  for (const QString& column : line.section('(', 1).section(')', 0, 0).split(", "))
    if (!columns.contains(column)) return false;
  return true;
}

// The target made anew from its schema statement with only the given
// columns (and its key, where the key's columns are among them).
QStringList TargetWithColumns(const QString& table, const QStringList& columns) {
  for (const QString& statement : SchemaStatements(SchemaLayout::CurrentRelease)) {
    const QString head = "CREATE TABLE " + table + " (";
    if (!statement.startsWith(head)) continue;
    QStringList kept;
    for (QString line : statement.mid(head.size()).section(')', 0, -2).split('\n')) {
      line = line.trimmed();
      if (line.endsWith(',')) line.chop(1);
      if (line.isEmpty()) continue;
      if (line.startsWith("PRIMARY KEY") ? KeyAmong(line, columns) : columns.contains(line.section(' ', 0, 0)))
        kept << line;
    }
    return {"DROP TABLE " + table, head + kept.join(", ") + ")"};
  }
  ADD_FAILURE() << "no " << table.toStdString() << " in the current release";
  return {};
}

// Whether the step's transfer, run alone on the small fixture with its
// target made of just these columns, ends without a failed record.
bool StepSucceeds(const StepSchema& step, const QStringList& columns) {
  TestDatabase db(TestEngineKind::Sqlite);
  CreateFixture(db);
  // The second card record of U1 opens at another cost than the first
  // closes at: the balances' second pass corrects it, as it sets ACost.
  db.Exec("UPDATE BASFSUM SET BalCost = 120 WHERE UK = 'K2'");
  db.ExecAll(TargetWithColumns(step.target, columns));
  const UseDatabase use(&db.Database());
  const MessageBoxRecorder boxes;
  RecordingHost host;
  StillClock clock;
  CkormilCommander commander(clock);
  const bool done = (commander.*TransferOf(step.step))(host);
  return done && commander.Error == teNoError;
}

TEST(WrittenColumnsTest, AreExactlyTheColumnsEachStepsWritersSet) {
  ASSERT_EQ(StepSchemas().size(), 6u);
  for (const StepSchema& step : StepSchemas()) {
    const std::string caption = StepCaptionOf(step.step).toStdString() + " → " + step.target.toStdString();
    EXPECT_TRUE(StepSucceeds(step, step.columns)) << caption << " fails with just its listed columns";
    for (const QString& column : step.columns) {
      QStringList without = step.columns;
      without.removeAll(column);
      EXPECT_FALSE(StepSucceeds(step, without)) << caption << " needs no " << column.toStdString();
    }
  }
}

// ============================================================== underneath the check

TEST(QueryNamesTest, FindsTheTablesAndTheColumnsNamedThroughThem) {
  QString sql;
  CkormilSQLStr::NormHistorySql(nullptr, sql);
  const QueryNames history = NamesInQuery(sql);
  EXPECT_EQ(history.tables, (QStringList{"BASFSUM", "BASFUND", "INFONA"}));
  EXPECT_EQ(history.columns.size(), 12u);
  EXPECT_EQ(history.columns.front(), (std::pair<QString, QString>{"BASFSUM", "UK"}));
  EXPECT_EQ(history.columns.back(), (std::pair<QString, QString>{"INFONA", "NACode"}));

  const QueryNames other = NamesInQuery(
      "SELECT x.A, \"T 2\".B, 'y.C' AS D -- z.E\n FROM T1 x JOIN \"T 2\" ON x.A = \"T 2\".A /* w.F */");
  EXPECT_EQ(other.tables, (QStringList{"T1", "T 2"}));
  EXPECT_EQ(other.columns, (std::vector<std::pair<QString, QString>>{{"T1", "A"}, {"T 2", "B"}, {"T 2", "A"}}));
}

class EngineSchemaTest : public ::testing::TestWithParam<TestEngineKind> {};

TEST_P(EngineSchemaTest, DescribesQueriesWithoutRunningThemAndTellsTheColumnsOfTables) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  TqorEngine& engine = *db.Database().Engine();
  const TableSnapshot before = TakeSnapshot(db, EveryTable());

  QString sql;
  CkormilSQLStr::LocationsSql(nullptr, sql);
  EXPECT_EQ(engine.QueryColumns(sql).join(',').toLower(), "uk,uc,dch,dep,fioid,bal,ownnum,ddinp,ddout");
  EXPECT_TRUE(engine.QueryColumns("DELETE FROM BASFSUM").isEmpty());
  EXPECT_THROW(engine.QueryColumns("SELECT * FROM BF_X"), TqorError);
  EXPECT_TRUE(TakeSnapshot(db, EveryTable()) == before) << "preparing ran a statement";

  EXPECT_EQ(engine.TableColumns("bf_w").value_or(QStringList{"<none>"}).join(',').toLower(),
            "id,obj_id,date_begin,doc_begin,obj_num,depo_id,pers_id,acc_id,date_end,doc_end");
  EXPECT_FALSE(engine.TableColumns("BF_X").has_value());
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineSchemaTest, ::testing::ValuesIn(AllTestEngines()),
                         [](const ::testing::TestParamInfo<TestEngineKind>& row) { return EngineName(row.param); });

}  // namespace
