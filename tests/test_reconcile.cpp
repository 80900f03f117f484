// The reconciliation of the old and the new tables: after a clean migration
// every check holds (the small fixture and a demo database on every engine,
// random plants on SQLite); damage done by hand to a clean migration fails
// exactly the checks it concerns, with the key of the damaged item first;
// and kormil --verify tells by its exit code.
#include "app/Kormilm2.h"
#include "schema/DemoDatabase.h"
#include "schema/SchemaSql.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/MigrationRun.h"
#include "tests/ProgramRun.h"
#include "tests/RandomEarlierRelease.h"
#include "tests/SmallFixture.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"
#include "transfer/reconcile/Reconciliation.h"

#include <QCheckBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// The migration's command disconnects at its end.
TqorEngine& Connected(TestDatabase& db) {
  EXPECT_TRUE(db.Database().Connect());
  return db.Database().ConnectedEngine();
}

ReconcileResult Reconcile(TestDatabase& db, const Reconciliation::Scope& scope = {}) {
  return Reconciliation::Run(Connected(db), scope);
}

// The same inside a command, where its queries run one after the other on
// the command's own connection.
ReconcileResult ReconcileInCommand(TestDatabase& db) {
  TqorEngine& engine = Connected(db);
  engine.BeginCommand();
  const ReconcileResult result = Reconciliation::Run(engine, {});
  engine.EndCommand(false);
  return result;
}

std::string Shown(const ReconcileResult& result) { return result.TableLines().join('\n').toStdString(); }

// The failing checks, each by the first of the given parts of names that
// its name holds, with its first key ("" when it has none).
std::map<std::string, QString> Failing(const ReconcileResult& result, const std::vector<std::string>& names) {
  std::map<std::string, QString> failing;
  for (const ReconcileCheck& check : result.checks) {
    if (check.Holds()) continue;
    const auto named = std::find_if(names.begin(), names.end(),
                                    [&](const std::string& part) { return check.name.contains(part.c_str()); });
    failing[named == names.end() ? check.name.toStdString() : *named] =
        check.firstKeys.isEmpty() ? QString() : check.firstKeys.first();
  }
  return failing;
}

void MigrateCleanly(TestDatabase& db) {
  const MigrationRun run = MigrateBothRuns(db);
  ASSERT_TRUE(run.outcome.Succeeded()) << run.boxes.join(" / ").toStdString();
}

class ReconcileEngineTest : public ::testing::TestWithParam<TestEngineKind> {};

std::string EngineCaseName(const ::testing::TestParamInfo<TestEngineKind>& param) { return EngineName(param.param); }

// The fixture's items, check by check: two objects, two norms, two codes
// under one subgroup; U1 with records in January and February (the second
// in another department), U2 with three records up to its disposal month,
// whose last is left out of the periods.
TEST_P(ReconcileEngineTest, CleanFixtureHoldsEveryCheckForItsItems) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  MigrateCleanly(db);
  const ReconcileResult result = Reconcile(db);
  EXPECT_TRUE(result.AllHold()) << Shown(result);
  std::vector<int64_t> holds, fails;
  for (const ReconcileCheck& check : result.checks) holds.push_back(check.holds);
  EXPECT_EQ(holds, (std::vector<int64_t>{2, 2, 2, 2, 2, 1, 3, 5, 1, 2, 3, 0, 2, 2, 2, 7, 3, 2, 5})) << Shown(result);
  EXPECT_EQ(result.checks[5].name,
            "итоги на конец по всем объектам: BalCost 150.75, Cost_end 150.75; SumT 35.00, SumT_end 35.00");
}

// Demo data has all a plant has: disposals, gaps, months with several
// records, a classification of many levels, norms of every kind.
TEST_P(ReconcileEngineTest, CleanDemoMigrationHoldsEveryCheck) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  QTemporaryDir dir;
  const QString demo = dir.filePath("demo.db");
  DemoDatabase::Write(demo, DemoOptions{3, 60, 2, false});
  db.CreateLayouts();
  db.CopyTablesFrom(demo, SchemaTables(SchemaLayout::EarlierRelease));
  MigrateCleanly(db);
  const ReconcileResult result = Reconcile(db);
  EXPECT_TRUE(result.AllHold()) << Shown(result);
  ASSERT_EQ(result.checks.size(), 19u);
  for (const ReconcileCheck& check : result.checks) EXPECT_GT(check.holds, 0) << check.name.toStdString();
}

struct Damage {
  const char* name;
  QStringList statements;
  std::map<std::string, QString> failing;  // part of a failing check's name -> its first key
};

const std::vector<std::string> kCheckNames = {
    "каждый объект BASFUND есть в BF_O", "в BF_O нет объектов", "последняя строка BF_S", "итоги на конец",
    "одна строка BF_S",  "периоды BF_W идут", "начинает период BF_W", "строк в BF_O", "строк в BF_W",
    "строк в BF_S"};

const Damage kDamages[] = {
    {"WrongClosingSum", {"UPDATE BF_S SET SumT_end = 999 WHERE ID = 'K5'"},
     {{"последняя строка BF_S", "U2"}, {"итоги на конец", ""}}},
    {"MissingPeriod", {"DELETE FROM BF_W WHERE ID = 'K3'"}, {{"начинает период BF_W", "K3"}, {"строк в BF_W", ""}}},
    {"SecondRowInMonth",
     {"INSERT INTO BF_S VALUES ('K9', 'U1', '2001-02-15 00:00:00', 100.25, 10, 0, 100.25, 10, NULL, '1')"},
     {{"одна строка BF_S", "U1 2001-02"}, {"строк в BF_S", ""}}},
    {"MissingObject", {"DELETE FROM BF_O WHERE ID = 'U2'"},
     {{"каждый объект BASFUND есть в BF_O", "U2"}, {"строк в BF_O", ""}}},
    {"ObjectFromNowhere", {"INSERT INTO BF_O (ID, Obj_Name) VALUES ('U9', 'Склад')"},
     {{"в BF_O нет объектов", "U9"}, {"строк в BF_O", ""}}},
    {"GapBetweenPeriods", {"UPDATE BF_W SET Date_end = '2001-02-20 00:00:00' WHERE ID = 'K1'"},
     {{"периоды BF_W идут", "K1"}}},
};

// Each damage fails its checks and no other, alike whether the queries ran
// side by side or on the command's connection.
TEST_P(ReconcileEngineTest, DamageFailsExactlyItsChecksWithItsKeyFirst) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    TestDatabase db(GetParam());
    REQUIRE_TEST_DATABASE(db);
    CreateFixture(db);
    MigrateCleanly(db);
    db.ExecAll(damage.statements);
    const ReconcileResult result = Reconcile(db);
    EXPECT_TRUE(result.problem.isEmpty()) << Shown(result);
    EXPECT_EQ(Failing(result, kCheckNames), damage.failing) << Shown(result);
    EXPECT_EQ(ReconcileInCommand(db).TableLines(), result.TableLines());
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ReconcileEngineTest, ::testing::ValuesIn(AllTestEngines()), EngineCaseName);

// Random plants as the fuzzed migrations make them, migrated with or
// without disposed objects. Plants the transfers cannot move cleanly are
// left out: a norm listed twice fails its save, and an object keyed with
// the ten X letters the transfers' change detection starts from may have
// its first periods merged into nothing or its last closed where it began.
TEST(ReconcileFuzzTest, RandomPlantsHoldOnSqlite) {
  namespace rer = RandomEarlierRelease;
  int reconciled = 0;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    const rer::Plant plant = rer::Generate(seed);
    const bool unseenKey = std::any_of(plant.objects.begin(), plant.objects.end(),
                                       [](const rer::Object& object) { return object.uc == rer::kUnseen; });
    if (plant.normListedTwice || unseenKey) continue;
    SCOPED_TRACE("seed " + std::to_string(seed));
    TestDatabase db(TestEngineKind::Sqlite);
    REQUIRE_TEST_DATABASE(db);
    rer::Place(db, plant);
    const bool skipRetired = seed % 3 == 0;
    {
      const UseDatabase use(&db.Database());
      const MessageBoxRecorder boxes;
      TFormkormil form;
      form.CheckInfo->setChecked(true);
      form.CheckObjs->setChecked(true);
      form.CheckNoOut->setChecked(skipRetired);
      form.ButtonDOClick();
      if (!form.LastCommand().Succeeded()) continue;  // a plant without the right patch level
    }
    Reconciliation::Scope scope;
    scope.skipRetired = skipRetired;
    const ReconcileResult result = Reconcile(db, scope);
    EXPECT_TRUE(result.AllHold()) << Shown(result) << "\n" << rer::Describe(plant);
    ++reconciled;
  }
  EXPECT_GE(reconciled, 40);
}

// A caller that knows records failed has every failing check say so; the
// checks that hold say nothing.
TEST(ReconcileNoteTest, FailedRecordsExplainEveryFailingCheck) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  MigrateCleanly(db);
  db.Exec("DELETE FROM BF_W WHERE ID = 'K3'");
  Reconciliation::Scope scope;
  scope.recordsFailed = true;
  const ReconcileResult result = Reconcile(db, scope);
  ASSERT_FALSE(result.AllHold());
  for (const ReconcileCheck& check : result.checks)
    EXPECT_EQ(check.note, check.Holds() ? QString() : "часть записей не перенесена из-за ошибок, показанных в протоколе")
        << check.name.toStdString();
}

// A table the scope reads that is not there: the reconciliation cannot run.
// A scope that does not read it runs.
TEST(ReconcileProblemTest, MissingTableStopsOnlyTheScopeThatReadsIt) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  MigrateCleanly(db);
  db.Exec("DROP TABLE BF_H");
  const ReconcileResult all = Reconcile(db);
  EXPECT_EQ(all.problem, "нет таблицы BF_H");
  EXPECT_TRUE(all.checks.empty());
  EXPECT_FALSE(all.AllHold());
  Reconciliation::Scope reference;
  reference.cardFile = false;
  const ReconcileResult books = Reconcile(db, reference);
  EXPECT_TRUE(books.AllHold()) << Shown(books);
  EXPECT_EQ(books.checks.size(), 6u);
}

TEST(ReconcileTableTest, LinesAlignTheColumnsUnderTheHeader) {
  ReconcileResult result;
  result.checks = {{"одна", 12345, 0, {}, ""}, {"вторая проверка", 7, 2, {"K1", "K7"}, "пояснение"}};
  EXPECT_EQ(result.TableLines(), (QStringList{"Проверка         Верно  Неверно  Первые ключи",
                                             "одна             12345        0",
                                             "вторая проверка      7        2  K1, K7  (пояснение)"}));
  result.problem = "нет таблицы BF_S";
  EXPECT_EQ(result.TableLines().last(), "Сверка не выполнена: нет таблицы BF_S");
}

// ---------------------------------------------------------------- --verify

struct VerifyCase {
  const char* name;
  QStringList statements;  // after a clean migration of the fixture
  QStringList arguments;   // "{db}" stands for the database
  int exitCode;
  QString out, err;  // texts the streams hold
};

const VerifyCase kVerifyCases[] = {
    {"AllHold", {}, {"--database", "{db}", "--verify"}, 0, "каждый объект BASFUND есть в BF_O", ""},
    {"CheckFails", {"DELETE FROM BF_O WHERE ID = 'U2'"}, {"--database", "{db}", "--verify"}, 1, "U2", ""},
    {"TableMissing", {"DROP TABLE BF_S"}, {"--database", "{db}", "--verify"}, 1, "",
     "kormil: сверка не выполнена: нет таблицы BF_S"},
    {"DatabaseMissing", {}, {"--database", "{db}.missing", "--verify"}, 1, "",
     "kormil: не удалось подключиться к базе данных: "},
    {"WithBatch", {}, {"--database", "{db}", "--verify", "--batch"}, 2, "",
     "Параметры --verify и --batch исключают друг друга."},
    {"WithoutDatabase", {}, {"--verify"}, 2, "", "Для --verify нужен параметр --database."},
};

class VerifyProgramTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyProgramTest, ExitsWithWhetherEveryCheckHolds) {
  const VerifyCase& row = GetParam();
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  MigrateCleanly(db);
  db.ExecAll(row.statements);
  QStringList arguments;
  for (QString argument : row.arguments) arguments << argument.replace("{db}", db.DatabaseName());
  const ProgramRun run = RunProgram(arguments);
  EXPECT_EQ(run.exitCode, row.exitCode) << run.Streams().toStdString();
  EXPECT_TRUE(run.out.contains(row.out)) << run.Streams().toStdString();
  EXPECT_TRUE(run.err.contains(row.err)) << run.Streams().toStdString();
  if (row.exitCode != 2 && row.err.isEmpty()) {
    EXPECT_TRUE(run.out.startsWith("Проверка ")) << run.out.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Verify, VerifyProgramTest, ::testing::ValuesIn(kVerifyCases),
                         [](const ::testing::TestParamInfo<VerifyCase>& row) { return std::string(row.param.name); });

}  // namespace
