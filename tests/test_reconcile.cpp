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
#include "tests/RecordingHost.h"
#include "tests/SmallFixture.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"
#include "transfer/ExecuteCommand.h"
#include "transfer/Kormilc2.h"
#include "transfer/reconcile/KopeckSum.h"
#include "transfer/reconcile/ReconcileSummary.h"
#include "transfer/reconcile/Reconciliation.h"

#include <QCheckBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The same inside a command, on the command's own connection.
ReconcileResult ReconcileInCommand(TestDatabase& db) {
  TqorEngine& engine = Connected(db);
  engine.BeginCommand();
  const ReconcileResult result = Reconciliation::Run(engine, {});
  engine.EndCommand(false);
  return result;
}

std::string Shown(const ReconcileResult& result) { return result.TableLines().join('\n').toStdString(); }

// The checks in the order they are made, each by a word of its name.
const std::vector<std::string> kChecks = {"BF_O", "«i»", "«c»", "BF_W", "BF_H", "BF_S", "итоги"};

// The failing checks, each by its word, with its first finding.
std::map<std::string, QString> Failing(const ReconcileResult& result) {
  std::map<std::string, QString> failing;
  for (const ReconcileCheck& check : result.checks) {
    if (check.Holds()) continue;
    const auto named = std::find_if(kChecks.begin(), kChecks.end(),
                                    [&](const std::string& word) { return check.name.contains(word.c_str()); });
    failing[named == kChecks.end() ? check.name.toStdString() : *named] =
        check.findings.isEmpty() ? QString() : check.findings.first();
  }
  return failing;
}

void MigrateCleanly(TestDatabase& db) {
  const MigrationRun run = MigrateBothRuns(db);
  ASSERT_TRUE(run.outcome.Succeeded()) << run.boxes.join(" / ").toStdString();
}

class ReconcileEngineTest : public ::testing::TestWithParam<TestEngineKind> {};

std::string EngineCaseName(const ::testing::TestParamInfo<TestEngineKind>& param) { return EngineName(param.param); }

// The fixture's items, check by check: two objects; two norms; a class
// group, group and subgroup with two codes; U1 with records in January and
// February (the second in another department), U2 with three records up to
// its disposal month, whose last is left out of the periods.
TEST_P(ReconcileEngineTest, CleanFixtureHoldsEveryCheckForItsItems) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  MigrateCleanly(db);
  const ReconcileResult result = Reconcile(db);
  EXPECT_TRUE(result.AllHold()) << Shown(result);
  std::vector<int64_t> holds;
  for (const ReconcileCheck& check : result.checks) holds.push_back(check.holds);
  EXPECT_EQ(holds, (std::vector<int64_t>{2, 2, 5, 3, 2, 5, 1})) << Shown(result);
  EXPECT_EQ(result.checks.back().name.toStdString(),
            "итоги на конец по всем объектам: BalCost 150,75, Cost_end 150,75; SumT 35,00, SumT_end 35,00");
  EXPECT_EQ(ReconcileInCommand(db).TableLines(), result.TableLines());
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
  ASSERT_EQ(result.checks.size(), kChecks.size());
  for (const ReconcileCheck& check : result.checks) EXPECT_GT(check.holds, 0) << check.name.toStdString();
}

struct Damage {
  const char* name;
  QStringList statements;
  std::map<std::string, QString> failing;  // word of a failing check -> its first finding
};

// Damage done to a clean migration of the fixture, each of a kind a fault
// of the migration would leave: every column of every new table, a kopeck,
// a day, a millisecond, NULL for an empty text or 0, a pair swapped, a
// closing and the next opening moved together, a row moved to another
// object, a row on a month without card records; and damage to the old
// tables after the migration. A row of a book the migration does not write
// is no damage.
const Damage kDamages[] = {
    {"ObjectName", {"UPDATE BF_O SET Obj_Name = 'Станок2' WHERE ID = 'U1'"},
     {{"BF_O", "BF_O U1: Obj_Name «Станок2» ≠ «Станок»"}}},
    {"ObjectOwnerNull", {"UPDATE BF_O SET Owner = NULL WHERE ID = 'U2'"}, {{"BF_O", "BF_O U2: Owner NULL ≠ 2"}}},
    {"ObjectTextsNullForEmpty", {"UPDATE BF_O SET ND_Out = NULL WHERE ID = 'U1'"},
     {{"BF_O", "BF_O U1: ND_Out NULL ≠ «»"}}},
    {"ObjectTexts",
     {"UPDATE BF_O SET FabNum = 'F-9', MadeY = '1990', ND_Inp = 'Н-9' WHERE ID = 'U1'"},
     {{"BF_O", "BF_O U1: FabNum «F-9» ≠ «F-1», MadeY «1990» ≠ «1991», ND_Inp «Н-9» ≠ «Н-1»"}}},
    {"ObjectEntryDay", {"UPDATE BF_O SET DD_Inp = '2001-01-16 00:00:00' WHERE ID = 'U1'"},
     {{"BF_O", "BF_O U1: DD_Inp 16.01.2001 00:00:00 ≠ 15.01.2001 00:00:00"}}},
    {"ObjectDisposalLost", {"UPDATE BF_O SET DD_Out = NULL WHERE ID = 'U2'"},
     {{"BF_O", "BF_O U2: DD_Out NULL ≠ 15.03.2001 00:00:00"}}},
    {"ObjectMissing", {"DELETE FROM BF_O WHERE ID = 'U2'"}, {{"BF_O", "BF_O U2: нет строки"}}},
    {"ObjectFromNowhere", {"INSERT INTO BF_O (ID, Obj_Name) VALUES ('U9', 'Склад')"},
     {{"BF_O", "BF_O U9: лишняя строка"}}},
    {"NormTypeAndName", {"UPDATE BF_Norm SET Norm_Type = 't', Name = ' Станки' WHERE book_ID = 'i' AND ID = 'N1'"},
     {{"«i»", "BF_Norm i N1: Name « Станки» ≠ «Станки», Norm_Type «t» ≠ «d»"}}},
    {"NormPlacesSwapped", {"UPDATE BF_Norm SET norm_Index = 3 - norm_Index WHERE book_ID = 'i'"},
     {{"«i»", "BF_Norm i N1: norm_Index 2 ≠ 1"}}},
    {"NormValueAndCode", {"UPDATE BF_Norm SET Norm = 12.51, Norm_Code = NULL WHERE book_ID = 'i' AND ID = 'N1'"},
     {{"«i»", "BF_Norm i N1: Norm_Code NULL ≠ «Ш-1», Norm 12,51 ≠ 12,50"}}},
    {"NormLevelAndLimits",
     {"UPDATE BF_Norm SET norm_Level = 2, use_Min = 0, use_Max = 0, Comment = '' WHERE book_ID = 'i' AND ID = 'N2'"},
     {{"«i»", "BF_Norm i N2: norm_Level 2 ≠ 1, use_Min 0 ≠ NULL, use_Max 0 ≠ NULL, Comment «» ≠ NULL"}}},
    {"NormNotInTheList", {"INSERT INTO BF_Norm (book_ID, ID) VALUES ('i', 'N9')"},
     {{"«i»", "BF_Norm i N9: лишняя строка"}}},
    {"NormMovedToAnotherBook", {"UPDATE BF_Norm SET book_ID = 'x' WHERE book_ID = 'i' AND ID = 'N1'"},
     {{"«i»", "BF_Norm i N1: нет строки"}}},
    {"RowOfABookNotMigrated", {"INSERT INTO BF_Norm (book_ID, ID) VALUES ('x', 'N1')"}, {}},
    {"ClassNameAndLimits",
     {"UPDATE BF_Norm SET Name = 'Сооружения', use_Max = 11, Norm_Code = '02' WHERE book_ID = 'c' AND ID = 'CG1'"},
     {{"«c»", "BF_Norm c 1: Name «Сооружения» ≠ «Здания», Norm_Code «02» ≠ «01», use_Max 11 ≠ 10"}}},
    {"LevelsSwapped", {"UPDATE BF_Norm SET norm_Index = 5 - norm_Index WHERE book_ID = 'c' AND norm_Level IN (2, 3)"},
     {{"«c»", "BF_Norm c 2: norm_Level 3 ≠ 2, Name «s1» ≠ «g1», Comment «7» ≠ NULL"}}},
    {"SubgroupComment", {"UPDATE BF_Norm SET Comment = NULL WHERE book_ID = 'c' AND norm_Level = 3"},
     {{"«c»", "BF_Norm c 3: Comment NULL ≠ «7»"}}},
    {"CodeUnderAnotherEntry", {"UPDATE BF_Norm SET Name = 'CG1', Norm_Code = '101' WHERE book_ID = 'c' AND ID = 'C1'"},
     {{"«c»", "BF_Norm c C1: Name «CG1» ≠ «"}}},
    {"LocationDepartment", {"UPDATE BF_W SET Depo_ID = '9', Obj_Num = '' WHERE ID = 'K3'"},
     {{"BF_W", "BF_W U2 K3: Obj_Num «» ≠ «И-2», Depo_ID «9» ≠ «1»"}}},
    {"LocationEndMillisecond", {"UPDATE BF_W SET Date_end = '2001-02-28 00:00:00.001' WHERE ID = 'K1'"},
     {{"BF_W", "BF_W U1 K1: Date_end 28.02.2001 00:00:00.001 ≠ 28.02.2001 00:00:00"}}},
    {"LocationDocuments", {"UPDATE BF_W SET Doc_begin = '', Doc_end = NULL WHERE ID = 'K1'"},
     {{"BF_W", "BF_W U1 K1: Doc_begin «» ≠ «_NO__CODE_», Doc_end NULL ≠ «_NO__CODE_»"}}},
    {"LocationLastLeftOpen", {"UPDATE BF_W SET Date_end = NULL WHERE ID = 'K3'"},
     {{"BF_W", "BF_W U2 K3: Date_end NULL ≠ 15.03.2001 00:00:00"}}},
    {"LocationMissing", {"DELETE FROM BF_W WHERE ID = 'K2'"}, {{"BF_W", "BF_W U1 K2: нет строки"}}},
    {"NormPeriodNotConverted", {"UPDATE BF_H SET Norm = 120, Norm_Type = 't' WHERE ID = 'K3'"},
     {{"BF_H", "BF_H U2 K3: Norm 120,00 ≠ 10,00, Norm_Type «t» ≠ «c»"}}},
    {"NormPeriodCodeAndKey", {"UPDATE BF_H SET Norm_Code = 'Ш-2', Norm_ID = 'N2' WHERE ID = 'K1'"},
     {{"BF_H", "BF_H U1 K1: Norm_ID «N2» ≠ «N1», Norm_Code «Ш-2» ≠ «Ш-1»"}}},
    {"NormPeriodBeginDay", {"UPDATE BF_H SET Date_begin = '2001-02-01 00:00:00', Doc_begin = NULL WHERE ID = 'K1'"},
     {{"BF_H", "BF_H U1 K1: Date_begin 01.02.2001 00:00:00 ≠ 31.01.2001 00:00:00, Doc_begin NULL ≠ «_NO__CODE_»"}}},
    {"NormPeriodEnd", {"UPDATE BF_H SET Date_end = '2001-03-14 00:00:00', Doc_end = '' WHERE ID = 'K3'"},
     {{"BF_H", "BF_H U2 K3: Date_end 14.03.2001 00:00:00 ≠ 15.03.2001 00:00:00, Doc_end «» ≠ «_NO__CODE_»"}}},
    {"BalanceKopeck", {"UPDATE BF_S SET SumT_end = 15.01 WHERE ID = 'K5'"},
     {{"BF_S", "BF_S U2 K5: SumT_end 15,01 ≠ 15,00"}, {"итоги", ""}}},
    {"BalanceBelowHalfKopeck", {"UPDATE BF_S SET Cost_begin = 100.254 WHERE ID = 'K2'"},
     {{"BF_S", "BF_S U1 K2: Cost_begin 100,254 ≠ 100,25"}}},
    {"BalanceMovementZeroed", {"UPDATE BF_S SET SumM = 0 WHERE ID = 'K1'"},
     {{"BF_S", "BF_S U1 K1: SumM 0,00 ≠ 10,00"}}},
    {"BalanceMovementSet", {"UPDATE BF_S SET ACost = 0, rec_Lock = NULL WHERE ID = 'K2'"},
     {{"BF_S", "BF_S U1 K2: ACost 0,00 ≠ NULL, rec_Lock NULL ≠ «1»"}}},
    {"ClosingAndNextOpening",
     {"UPDATE BF_S SET Cost_end = 200 WHERE ID = 'K3'", "UPDATE BF_S SET Cost_begin = 200 WHERE ID = 'K4'"},
     {{"BF_S", "BF_S U2 K3: Cost_end 200,00 ≠ 50,50"}}},
    {"FirstOpening", {"UPDATE BF_S SET SumT_begin = NULL WHERE ID = 'K3'"},
     {{"BF_S", "BF_S U2 K3: SumT_begin NULL ≠ 0,00"}}},
    {"BalanceMovedToAnotherObject", {"UPDATE BF_S SET Obj_ID = 'U2' WHERE ID = 'K2'"},
     {{"BF_S", "BF_S U1 K2: Obj_ID «U2» ≠ «U1»"}, {"итоги", ""}}},
    {"BalanceDateDay", {"UPDATE BF_S SET Date_S = '2001-01-30 00:00:00' WHERE ID = 'K1'"},
     {{"BF_S", "BF_S U1 K1: Date_S 30.01.2001 00:00:00 ≠ 31.01.2001 00:00:00"}}},
    {"BalanceMonthWithoutRecord",
     {"INSERT INTO BF_S VALUES ('K9', 'U1', '2001-04-30 00:00:00', 100.25, 20, 0, 100.25, 20, NULL, '1')"},
     {{"BF_S", "BF_S U1 K9: лишняя строка"}}},
    {"OldRecordChangedAfter", {"UPDATE BASFSUM SET BalCost = 60 WHERE UK = 'K5'"},
     {{"BF_S", "BF_S U2 K5: Cost_end 50,50 ≠ 60,00, ACost NULL ≠ 9,50"}, {"итоги", ""}}},
    {"OldObjectChangedAfter", {"UPDATE BASFUND SET FName = 'Пресс 2' WHERE UC = 'U2'"},
     {{"BF_O", "BF_O U2: Obj_Name «Пресс» ≠ «Пресс 2»"}}},
    {"OldNormChangedAfter", {"UPDATE INFONA SET WValue = 60 WHERE NACode = 'N2'"},
     {{"«i»", "BF_Norm i N2: Norm 120,00 ≠ 60,00"}, {"BF_H", "BF_H U2 K3: Norm 10,00 ≠ 20,00"}}},
    {"OldCodeChangedAfter", {"UPDATE Codes SET Code = '300' WHERE ID = 'C2'"},
     {{"«c»", "BF_Norm c C2: Norm_Code «200» ≠ «300»"}}},
};

// Each damage fails its checks and no other, with the damaged row first.
TEST_P(ReconcileEngineTest, DamageFailsItsChecksNamingTheRow) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    TestDatabase db(GetParam());
    REQUIRE_TEST_DATABASE(db);
    CreateFixture(db);
    MigrateCleanly(db);
    db.ExecAll(damage.statements);
    const ReconcileResult result = Reconcile(db);
    EXPECT_TRUE(result.problem.isEmpty()) << Shown(result);
    std::map<std::string, QString> failing = Failing(result);
    for (auto& [check, finding] : failing) {
      const auto expected = damage.failing.find(check);
      if (expected != damage.failing.end() && finding.startsWith(expected->second)) finding = expected->second;
    }
    EXPECT_EQ(failing, damage.failing) << Shown(result);
  }
}

// A correct migration of records that the old tables order only by the
// instants their texts name: two records of one object on one day, one
// dated with "T" and one with a blank, and an instant written as a date.
TEST_P(ReconcileEngineTest, InstantsWrittenInOtherFormsHold) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  db.ExecAll({"INSERT INTO BASFSUM VALUES ('K0', 'U1', '2001-02-28T00:00:00', '3', 'P1', '01', 'N2', 25, 5, 110)",
              "UPDATE BASFSUM SET Dch = '2001-01-31' WHERE UK = 'K3'",
              "INSERT INTO BASFSUM VALUES ('K6', 'U2', '2001-01-31 00:00:00', '2', 'P2', '01', 'N1', 7, 2, 51)"});
  MigrateCleanly(db);
  const ReconcileResult result = Reconcile(db);
  EXPECT_TRUE(result.AllHold()) << Shown(result);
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

// Records the run reported as failed explain the failures of their own
// objects, and of nothing else: an object added by hand stays a failure.
TEST(ReconcileNoteTest, FailedRecordsExplainOnlyTheirOwnObjects) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  // No inventory number of the fixture fits a column of integers.
  CreateFixture(db, {{"BF_W", "Obj_Num VARCHAR", "Obj_Num INTEGER"}});
  const MigrationRun run = MigrateBothRuns(db, false);
  ASSERT_FALSE(run.outcome.Succeeded());
  const ReconcileResult& inRun = run.outcome.reconciliation;
  const auto noteOf = [](const ReconcileResult& result, const char* word) {
    for (const ReconcileCheck& check : result.checks)
      if (check.name.contains(word)) return check.note;
    return QString("no such check");
  };
  EXPECT_EQ(noteOf(inRun, "BF_W"), "часть записей не перенесена из-за ошибок, показанных в протоколе") << Shown(inRun);
  EXPECT_TRUE(noteOf(inRun, "BF_O").isEmpty());
  EXPECT_EQ(ReconcileSummary::Of(inRun).light, ReconcileLight::Explained) << Shown(inRun);

  Reconciliation::Scope scope;
  scope.failed.objects = {"U1", "U2"};
  db.Exec("INSERT INTO BF_O (ID, Obj_Name) VALUES ('U9', 'Склад')");
  const ReconcileResult result = Reconcile(db, scope);
  EXPECT_EQ(Failing(result), (std::map<std::string, QString>{{"BF_O", "BF_O U9: лишняя строка"},
                                                             {"BF_W", "BF_W U1 K1: нет строки"}}))
      << Shown(result);
  EXPECT_TRUE(noteOf(result, "BF_O").isEmpty());
  EXPECT_EQ(ReconcileSummary::Of(result).light, ReconcileLight::Fails);
}

// A table the scope reads that is not there: the reconciliation cannot run.
// A scope that does not read it runs.
// While the command compares its runs the light says it is still running;
// afterwards it tells how the last run ended.
TEST(ReconcileInCommandTest, TheCommandRunsOnWhileItsRunsAreCompared) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  TransferOptions options;
  options.reference = true;
  options.cardFile = true;
  const MessageBoxRecorder boxes;
  RecordingHost host(options);
  CkormilCommander commander;
  ASSERT_TRUE(ExecuteCommand(host).Run(commander).Succeeded()) << boxes.Messages().join(" / ").toStdString();
  ASSERT_FALSE(host.doings.isEmpty());
  for (const QString& doing : host.doings)
    EXPECT_TRUE(doing.startsWith(QStringLiteral("Выполнение команды | Сверка: "))) << doing.toStdString();
  EXPECT_EQ(host.light, CommandLight::Waiting);
  EXPECT_EQ(host.lightText, "Ожидание команды");
}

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
  EXPECT_EQ(books.checks.size(), 3u);
}

TEST(ReconcileTableTest, LinesAlignTheColumnsUnderTheHeader) {
  ReconcileResult result;
  result.checks = {{"одна", 12345, 0, {}, ""}, {"вторая проверка", 7, 2, {"BF_O K1: нет строки", "BF_O K7: лишняя строка"}, "пояснение"}};
  EXPECT_EQ(result.TableLines(),
            (QStringList{"Проверка         Верно  Неверно  Первые расхождения (в таблице ≠ по старым таблицам)",
                         "одна             12345        0",
                         "вторая проверка      7        2  BF_O K1: нет строки; BF_O K7: лишняя строка  (пояснение)"}));
  EXPECT_EQ(ReconcileSummary::Of(result).text,
            "Сверка: нарушено проверок: 1 из 2, расхождений: 2, все из-за записей, не перенесенных по ошибкам из "
            "протокола");
  result.problem = "нет таблицы BF_S";
  EXPECT_EQ(result.TableLines().last(), "Сверка не выполнена: нет таблицы BF_S");
}

// The totals line adds whole kopecks exactly, however large the amounts:
// past what 64 bits hold, a kopeck still tells, and amounts that are not
// numbers are counted apart.
TEST(ReconcileTotalsTest, KopeckSumsAreExactAtAnySize) {
  const auto sum = [](std::initializer_list<double> amounts) {
    KopeckSum total;
    for (const double amount : amounts) total.Add(amount);
    return total;
  };
  // Groups of digits are set apart by the locale's no-break space.
  const auto spaced = [](QString text) { return text.replace(QChar(0xA0), QChar(' ')).toStdString(); };
  EXPECT_EQ(spaced(sum({6e17, 6e17, -0.01}).Shown()), "1 199 999 999 999 999 999,99");
  EXPECT_EQ(spaced(sum({-6e17, -6e17}).Shown()), "-1 200 000 000 000 000 000,00");
  EXPECT_EQ(spaced(sum({0.1, 0.2}).Shown()), "0,30");
  EXPECT_EQ(spaced(sum({-0.05}).Shown()), "-0,05");
  EXPECT_FALSE(sum({6e17, 6e17, 0.01}) == sum({6e17, 6e17}));
  const KopeckSum odd = sum({1, std::nan(""), 1e300});
  EXPECT_EQ(spaced(odd.Shown()), "1,00 и сумм вне пределов: 2");
  EXPECT_FALSE(odd == sum({1}));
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
    {"AllHold", {}, {"--database", "{db}", "--verify"}, 0, "объекты BF_O: каждый объект BASFUND", ""},
    {"CheckFails", {"DELETE FROM BF_O WHERE ID = 'U2'"}, {"--database", "{db}", "--verify"}, 1, "BF_O U2: нет строки", ""},
    {"SummaryLast", {"DELETE FROM BF_O WHERE ID = 'U2'", "UPDATE BF_S SET SumM = 1 WHERE ID IN ('K1', 'K2')"},
     {"--database", "{db}", "--verify"}, 1, "Сверка: нарушено проверок: 2 из 7, расхождений: 3\n", ""},
    {"TableMissing", {"DROP TABLE BF_S"}, {"--database", "{db}", "--verify"}, 1, "",
     "kormil: сверка не выполнена: нет таблицы BF_S"},
    {"DatabaseMissing", {}, {"--database", "{db}.missing", "--verify"}, 1, "",
     "kormil: не удалось подключиться к базе данных: "},
    {"WithBatch", {}, {"--database", "{db}", "--verify", "--batch"}, 2, "",
     "Параметры --verify и --batch исключают друг друга."},
    {"ReferenceOnly", {"DELETE FROM BF_S"}, {"--database", "{db}", "--verify", "--reference"}, 0, "классификация", ""},
    {"CardFileOnly", {"DELETE FROM BF_O"}, {"--database", "{db}", "--verify", "--cardfile"}, 0, "месячные сальдо", ""},
    {"CardFileDamaged", {"UPDATE BF_S SET Cost_end = 1 WHERE ID = 'K2'"},
     {"--database", "{db}", "--verify", "--cardfile"}, 1, "BF_S U1 K2: Cost_end 1,00 ≠ 100,25", ""},
    {"OptionOfARunOnly", {}, {"--database", "{db}", "--verify", "--atomic"}, 2, "",
     "Параметр --atomic не действует вместе с --verify."},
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
