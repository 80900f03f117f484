// The card-file transfers on small databases of both releases: location
// periods into BF_W, norm periods into BF_H and monthly balances into BF_S,
// their worked examples, the edge cases of their passes and the ways they
// fail.
#include "schema/SchemaSql.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/RecordingHost.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"
#include "transfer/Kormilc2.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const QString kActivateError = "TForm_Template1::DS_Open :\r\n DataSet activated error !";

// ---------------------------------------------------------------- fixtures

// A date as the tables hold it; a bare day means midnight.
QString At(const QString& date) { return date.size() == 10 ? date + " 00:00:00" : date; }
QString Quoted(const QString& value) { return value == "NULL" ? value : "'" + value + "'"; }

// An object of the register with its inventory number and disposal date.
QString Object(const QString& uc, const QString& ownNum, const QString& disposal = "NULL") {
  return QString("INSERT INTO BASFUND (UC, OwnNum, DDOut) VALUES ('%1', %2, %3)")
      .arg(uc, Quoted(ownNum), disposal == "NULL" ? disposal : Quoted(At(disposal)));
}

// A card record as the location history reads it: department, person P1,
// account 01.
QString Place(const QString& uk, const QString& uc, const QString& date, const QString& dep) {
  return QString("INSERT INTO BASFSUM (UK, UC, Dch, Dep, Fioid, Bal) VALUES ('%1', '%2', '%3', '%4', 'P1', '01')")
      .arg(uk, uc, At(date), dep);
}

// A card record as the norm history reads it.
QString NormCard(const QString& uk, const QString& uc, const QString& date, const QString& naCode) {
  return QString("INSERT INTO BASFSUM (UK, UC, Dch, NACode) VALUES ('%1', '%2', '%3', '%4')")
      .arg(uk, uc, At(date), naCode);
}

// A card record as the balance history reads it: cost, running total and
// the month's amount ("NULL" for none).
QString Balance(const QString& uk, const QString& uc, const QString& date, const QString& cost, const QString& sumT,
                const QString& sumM) {
  return QString("INSERT INTO BASFSUM (UK, UC, Dch, BalCost, SumT, SumM) VALUES ('%1', '%2', '%3', %4, %5, %6)")
      .arg(uk, uc, At(date), cost, sumT, sumM);
}

// Three norms: N1 a short code in days, N2 a short code of the other type,
// N3 a long code with the useful life in months.
const QStringList kNorms = {
    "INSERT INTO INFONA (NACode, WType, WValue, WCipher, SCipher) VALUES ('N1', '1', 12.5, 'Ш-1', NULL)",
    "INSERT INTO INFONA (NACode, WType, WValue, WCipher, SCipher) VALUES ('N2', '2', 8, 'Ш-2', '')",
    "INSERT INTO INFONA (NACode, WType, WValue, WCipher, SCipher) VALUES ('N3', '1', 240, 'Ш-3', '0300001')",
};

// A table of the current release made anew from its statement in the
// schema, with the text `from` replaced by `to`.
QStringList Recreated(const QString& table, const QString& from, const QString& to) {
  for (const QString& statement : SchemaStatements(SchemaLayout::CurrentRelease)) {
    if (!statement.startsWith("CREATE TABLE " + table + " (")) continue;
    EXPECT_TRUE(statement.contains(from)) << table.toStdString() << " has no " << from.toStdString();
    return {"DROP TABLE " + table, QString(statement).replace(from, to)};
  }
  ADD_FAILURE() << "no table " << table.toStdString();
  return {};
}

// ---------------------------------------------------------------- the three transfers

struct CardTransfer {
  const char* table;
  bool (CkormilCommander::*run)(TransferHost& host);
  TransferStep step;  // whose lamp shows the outcome
  QStringList headings;  // the pass headings, in order
  const char* firstSort;
  const char* laterSort;  // the sort line of pass 2, or nothing
};

const CardTransfer kLocations{"BF_W",
                              &CkormilCommander::TransferLocations,
                              TransferStep::Locations,
                              {" первый проход", " второй проход"},
                              "сортировка - UC;Dch",
                              "сортировка - UK"};
const CardTransfer kNormHistory{"BF_H",
                                &CkormilCommander::TransferNormHistory,
                                TransferStep::NormHistory,
                                {" первый проход", " второй проход"},
                                "сортировка - UC;Dch",
                                "сортировка - UK"};
const CardTransfer kBalances{"BF_S",
                             &CkormilCommander::TransferBalances,
                             TransferStep::Balances,
                             {" первый проход - перенос (проход по источнику)",
                              " второй проход - корректировать суммы на начало (проход по приемнику)",
                              " третий проход - убрать одинаковые месяцы (проход по приемнику)"},
                             "сортировка - UC;Dch",
                             nullptr};

QString SourceLine(int count) { return QString("Источник :%1 записей").arg(count); }
QString ResultLine(int count) { return QString("Результат :%1 записей").arg(count); }
const QString kOk = " ok";
const QString kRecord2 = "запись 2 - ошибка переноса";

// The protocol of a transfer whose passes all went through.
QStringList SuccessLog(const CardTransfer& transfer, int sourceRows, int resultRows) {
  QStringList lines{SourceLine(sourceRows), transfer.headings[0], transfer.firstSort, kOk};
  for (int pass = 1; pass < transfer.headings.size(); ++pass) {
    lines << transfer.headings[pass];
    if (transfer.laterSort != nullptr) lines << transfer.laterSort;
    lines << kOk;
  }
  return lines << ResultLine(resultRows);
}

QString TargetQuery(const CardTransfer& transfer) { return QString("SELECT * FROM %1 ORDER BY ID").arg(transfer.table); }

class CardFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DATABASE(db_);
    db_.CreateLayouts();
  }

  bool Run(const CardTransfer& transfer) { return (commander_.*transfer.run)(host_); }
  std::optional<StepLamp> Lamp(const CardTransfer& transfer) const { return host_.Lamp(transfer.step); }
  QStringList Target(const CardTransfer& transfer) { return db_.Rows(TargetQuery(transfer)); }
  int SourceRows() { return db_.Rows("SELECT count(*) FROM BASFSUM").value(0).toInt(); }

  TestDatabase db_{TestEngineKind::Sqlite};
  MessageBoxRecorder boxes_;
  RecordingHost host_;  // keeps a protocol
  CkormilCommander commander_{db_.Database()};
};

// A row BF_S already held carries a text where pass 2 reads an amount, so
// the pass breaks off outside any writer's guard. The rows it left half
// chained are not saved, also when the transfer would go on after errors.
TEST_F(CardFileTest, PassesBrokenOffAreNotSaved) {
  db_.ExecAll({Object("U1", "И-1"), Balance("K1", "U1", "2001-01-31", "100", "10", "10"),
               Balance("K2", "U1", "2001-02-28", "100", "20", "10"),
               "INSERT INTO BF_S (ID, Obj_ID, Date_S, Cost_end, SumT_end) "
               "VALUES ('S0', 'U1', '2000-12-31 00:00:00', 'сто', 0)"});
  const QStringList before = Target(kBalances);
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stop on error" : "go on after errors");
    host_.options.stopOnError = stop;
    CkormilCommander commander(db_.Database());

    EXPECT_FALSE(commander.TransferBalances(host_));

    EXPECT_EQ(commander.Error, teRecord);
    EXPECT_EQ(Target(kBalances), before);
    EXPECT_EQ(Lamp(kBalances), StepLamp::Failed);
    ASSERT_FALSE(boxes_.Boxes().empty());
    EXPECT_EQ(boxes_.Boxes().back().flags, 16);
    ExpectClosedAndReset(host_);
  }
}

// ============================================================== worked examples

// Object 7, department 1 in January and February, 2 in March and April,
// disposed of on 5 April 2001: the April record is left out, the March
// period ends at the disposal, the January period where March begins.
TEST_F(CardFileTest, LocationExampleGivesTwoPeriods) {
  db_.ExecAll({Object("7", "И-7", "2001-04-05"), Place("K1", "7", "2001-01-10", "1"),
               Place("K2", "7", "2001-02-10", "1"), Place("K3", "7", "2001-03-10", "2"),
               Place("K4", "7", "2001-04-10", "2")});

  EXPECT_TRUE(Run(kLocations));

  EXPECT_EQ(Target(kLocations),
            (QStringList{"K1|7|2001-01-10 00:00:00|_NO__CODE_|И-7|1|P1|01|2001-03-10 00:00:00|_NO__CODE_",
                         "K3|7|2001-03-10 00:00:00|_NO__CODE_|И-7|2|P1|01|2001-04-05 00:00:00|_NO__CODE_"}));
  EXPECT_EQ(host_.LogLines(),
            (QStringList{SourceLine(4), " первый проход", "сортировка - UC;Dch", " ok", " второй проход",
                         "сортировка - UK", " ok", ResultLine(2)}));
  EXPECT_EQ(commander_.Error, teNoError);
  EXPECT_EQ(Lamp(kLocations), StepLamp::Succeeded);
  // Pass 1 walks the four records, the left-out April one too; pass 2 the
  // two periods.
  EXPECT_EQ(host_.passes, (std::vector<RecordingHost::Pass>{{4, 4}, {2, 2}}));
  ExpectClosedAndReset(host_);
  EXPECT_TRUE(boxes_.Boxes().empty());
}

// Objects A and B: A's norm N1 for two months, then N2; B starts with N2
// and is disposed of on 20 May, so its May record is left out.
TEST_F(CardFileTest, NormExampleGivesThreePeriods) {
  db_.ExecAll(kNorms);
  db_.ExecAll({Object("A", "И-A"), Object("B", "И-B", "2001-05-20"), NormCard("K1", "A", "2001-01-31", "N1"),
               NormCard("K2", "A", "2001-02-28", "N1"), NormCard("K3", "A", "2001-03-31", "N3"),
               NormCard("K4", "B", "2001-02-28", "N3"), NormCard("K5", "B", "2001-05-31", "N2")});

  EXPECT_TRUE(Run(kNormHistory));

  EXPECT_EQ(Target(kNormHistory),
            (QStringList{"K1|A|2001-01-31 00:00:00|_NO__CODE_|N1|Ш-1|12.5|d|2001-03-31 00:00:00|_NO__CODE_",
                         "K3|A|2001-03-31 00:00:00|_NO__CODE_|N3|0300001|5|c|<null>|<null>",
                         "K4|B|2001-02-28 00:00:00|_NO__CODE_|N3|0300001|5|c|2001-05-20 00:00:00|_NO__CODE_"}));
  EXPECT_EQ(host_.LogLines(),
            (QStringList{SourceLine(5), " первый проход", "сортировка - UC;Dch", " ok", " второй проход",
                         "сортировка - UK", " ok", ResultLine(3)}));
  EXPECT_EQ(commander_.Error, teNoError);
  EXPECT_EQ(Lamp(kNormHistory), StepLamp::Succeeded);
  // Pass 1 walks the five records, the left-out May one too; pass 2 the
  // three periods.
  EXPECT_EQ(host_.passes, (std::vector<RecordingHost::Pass>{{5, 5}, {3, 3}}));
  ExpectClosedAndReset(host_);
}

// The five rows of one object: March's cost rises, March has two records,
// April is missing.
TEST_F(CardFileTest, BalanceExampleChainsAndMergesMonths) {
  db_.ExecAll({Object("U", "И-U"), Balance("K1", "U", "2001-01-31", "500", "10", "10"),
               Balance("K2", "U", "2001-02-28", "500", "20", "10"), Balance("K3", "U", "2001-03-15", "600", "25", "5"),
               Balance("K4", "U", "2001-03-31", "600", "30", "5"), Balance("K5", "U", "2001-05-31", "600", "50", "10")});

  EXPECT_TRUE(Run(kBalances));

  // ID|Obj_ID|Date_S|Cost_begin|SumT_begin|SumM|Cost_end|SumT_end|ACost|rec_Lock
  EXPECT_EQ(Target(kBalances), (QStringList{"K1|U|2001-01-31 00:00:00|500|0|10|500|10|<null>|1",
                                            "K2|U|2001-02-28 00:00:00|500|10|10|500|20|<null>|1",
                                            "K3|U|2001-03-15 00:00:00|500|20|10|600|30|100|1",
                                            "K5|U|2001-05-31 00:00:00|600|30|20|600|50|<null>|1"}));
  EXPECT_EQ(host_.LogLines(),
            (QStringList{SourceLine(5), " первый проход - перенос (проход по источнику)", "сортировка - UC;Dch", " ok",
                         " второй проход - корректировать суммы на начало (проход по приемнику)", " ok",
                         " третий проход - убрать одинаковые месяцы (проход по приемнику)", " ok", ResultLine(4)}));
  EXPECT_EQ(commander_.Error, teNoError);
  EXPECT_EQ(Lamp(kBalances), StepLamp::Succeeded);
  // Each pass walks the five rows; pass 3 counts the repeat it folds too.
  EXPECT_EQ(host_.passes, (std::vector<RecordingHost::Pass>{{5, 5}, {5, 5}, {5, 5}}));
  ExpectClosedAndReset(host_);
}

// ============================================================== edge cases

struct EdgeCase {
  const char* name;
  const CardTransfer* transfer;
  bool skipRetired;
  QStringList setup;
  QStringList rows;  // the whole target afterwards, by ID
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

const std::vector<EdgeCase> kEdgeCases = {
    // --- the disposal month
    {"LocationsLeaveOutTheDisposalMonthEvenForANewPlace",
     &kLocations,
     false,
     {Object("U1", "И-1", "2001-02-20"), Place("K1", "U1", "2001-01-31", "1"), Place("K2", "U1", "2001-02-10", "2"),
      Place("K3", "U1", "2001-03-31", "3")},
     {"K1|U1|2001-01-31 00:00:00|_NO__CODE_|И-1|1|P1|01|2001-02-20 00:00:00|_NO__CODE_"}},
    {"NormsLeaveOutTheDisposalMonthEvenForANewNorm",
     &kNormHistory,
     false,
     kNorms + QStringList{Object("U1", "И-1", "2001-02-20"), NormCard("K1", "U1", "2001-01-31", "N1"),
                          NormCard("K2", "U1", "2001-02-10", "N2"), NormCard("K3", "U1", "2001-03-31", "N3")},
     {"K1|U1|2001-01-31 00:00:00|_NO__CODE_|N1|Ш-1|12.5|d|2001-02-20 00:00:00|_NO__CODE_"}},
    {"BalancesKeepTheDisposalMonthAndLeaveOutLaterOnes",
     &kBalances,
     false,
     {Object("U1", "И-1", "2001-02-20"), Balance("K1", "U1", "2001-01-31", "100", "10", "10"),
      Balance("K2", "U1", "2001-02-28", "100", "20", "10"), Balance("K3", "U1", "2001-03-31", "100", "30", "10")},
     {"K1|U1|2001-01-31 00:00:00|100|0|10|100|10|<null>|1", "K2|U1|2001-02-28 00:00:00|100|10|10|100|20|<null>|1"}},
    // --- "Не переносить выбывшие объекты": K2 was left by an earlier
    // transfer; as the latest period of a disposed object it would be closed
    // by the disposal date, but not while disposed objects are left out.
    {"LocationsOfDisposedObjectsLeftOutWhenAsked",
     &kLocations,
     true,
     {Object("U1", "И-1", "2001-05-20"), Object("U2", "И-2"), Place("K1", "U1", "2001-01-31", "1"),
      Place("K2", "U1", "2001-02-28", "2"), Place("K3", "U2", "2001-01-31", "1"), Place("K4", "U2", "2001-02-28", "2"),
      "INSERT INTO BF_W (ID, Obj_ID, Date_begin, Depo_ID) VALUES ('K2', 'U1', '2001-02-28 00:00:00', '2')"},
     {"K2|U1|2001-02-28 00:00:00|<null>|<null>|2|<null>|<null>|<null>|<null>",
      "K3|U2|2001-01-31 00:00:00|_NO__CODE_|И-2|1|P1|01|2001-02-28 00:00:00|_NO__CODE_",
      "K4|U2|2001-02-28 00:00:00|_NO__CODE_|И-2|2|P1|01|<null>|<null>"}},
    {"NormsOfDisposedObjectsLeftOutWhenAsked",
     &kNormHistory,
     true,
     kNorms + QStringList{Object("U1", "И-1", "2001-05-20"), Object("U2", "И-2"),
                          NormCard("K1", "U1", "2001-01-31", "N1"), NormCard("K2", "U2", "2001-01-31", "N1")},
     {"K2|U2|2001-01-31 00:00:00|_NO__CODE_|N1|Ш-1|12.5|d|<null>|<null>"}},
    {"BalancesOfDisposedObjectsLeftOutWhenAsked",
     &kBalances,
     true,
     {Object("U1", "И-1", "2001-05-20"), Object("U2", "И-2"), Balance("K1", "U1", "2001-01-31", "100", "10", "10"),
      Balance("K2", "U1", "2001-02-28", "100", "20", "10"), Balance("K3", "U2", "2001-01-31", "200", "50", "10")},
     {"K3|U2|2001-01-31 00:00:00|200|40|10|200|50|<null>|1"}},
    // --- months
    // February is missing: March opens with January's closing sums.
    {"BalancesChainAcrossAMissingMonth",
     &kBalances,
     false,
     {Object("U1", "И-1"), Balance("K1", "U1", "2001-01-31", "100", "10", "10"),
      Balance("K2", "U1", "2001-03-31", "100", "30", "10")},
     {"K1|U1|2001-01-31 00:00:00|100|0|10|100|10|<null>|1", "K2|U1|2001-03-31 00:00:00|100|10|20|100|30|<null>|1"}},
    {"LocationsOfOneDateEndWhereTheyBegin",
     &kLocations,
     false,
     {Object("U1", "И-1"), Place("K1", "U1", "2001-01-31", "1"), Place("K2", "U1", "2001-01-31", "2")},
     {"K1|U1|2001-01-31 00:00:00|_NO__CODE_|И-1|1|P1|01|2001-01-31 00:00:00|_NO__CODE_",
      "K2|U1|2001-01-31 00:00:00|_NO__CODE_|И-1|2|P1|01|<null>|<null>"}},
    // Three January records with rising costs: the first takes the closing
    // sums of the last, its movements recomputed from its own opening sums.
    {"BalancesFoldThreeRowsOfAMonthIntoTheFirst",
     &kBalances,
     false,
     {Object("U1", "И-1"), Balance("K1", "U1", "2001-01-05", "100", "10", "10"),
      Balance("K2", "U1", "2001-01-15", "120", "12", "2"), Balance("K3", "U1", "2001-01-31", "150", "20", "8"),
      Balance("K4", "U1", "2001-02-28", "150", "30", "10")},
     {"K1|U1|2001-01-05 00:00:00|100|0|20|150|20|50|1", "K4|U1|2001-02-28 00:00:00|150|20|10|150|30|<null>|1"}},
    // U1 and U2 share January but are never merged; U2's last row repeats
    // its month and goes.
    {"BalancesDeleteALastRowThatRepeatsItsMonth",
     &kBalances,
     false,
     {Object("U1", "И-1"), Object("U2", "И-2"), Balance("K1", "U1", "2001-01-31", "100", "10", "10"),
      Balance("K2", "U2", "2001-01-10", "200", "55", "5"), Balance("K3", "U2", "2001-01-31", "200", "60", "5")},
     {"K1|U1|2001-01-31 00:00:00|100|0|10|100|10|<null>|1", "K2|U2|2001-01-10 00:00:00|200|50|10|200|60|<null>|1"}},
    // --- null amounts: the opening total reads 0, then the row before
    // gives it; the first row of an object has no row before.
    {"BalancesWithoutAmountTakeTheirOpeningFromTheRowBefore",
     &kBalances,
     false,
     {Object("U1", "И-1"), Object("U2", "И-2"), Balance("K1", "U1", "2001-01-31", "100", "10", "10"),
      Balance("K2", "U1", "2001-02-28", "100", "20", "NULL"), Balance("K3", "U2", "2001-01-31", "200", "40", "NULL")},
     {"K1|U1|2001-01-31 00:00:00|100|0|10|100|10|<null>|1", "K2|U1|2001-02-28 00:00:00|100|10|10|100|20|<null>|1",
      "K3|U2|2001-01-31 00:00:00|200|0|0|200|40|<null>|1"}},
    // --- norm details by the length of SCipher in characters: "Зд-дер" has
    // six (eleven bytes) and is short; a long code gives 1200 / WValue only
    // for a positive WValue; a norm missing in INFONA reads as nulls.
    {"NormDetailsFollowTheLengthOfTheLongCode",
     &kNormHistory,
     false,
     {"INSERT INTO INFONA (NACode, WType, WValue, WCipher, SCipher) VALUES ('S6', '1', 12.5, 'Ш-6', 'Зд-дер')",
      "INSERT INTO INFONA (NACode, WType, WValue, WCipher, SCipher) VALUES ('S7', '1', 120, 'Ш-7', 'Зд-дер7')",
      "INSERT INTO INFONA (NACode, WType, WValue, WCipher, SCipher) VALUES ('LN', '1', NULL, 'Ш-8', '1234567')",
      "INSERT INTO INFONA (NACode, WType, WValue, WCipher, SCipher) VALUES ('L0', '1', 0, 'Ш-9', '1234567')",
      "INSERT INTO INFONA (NACode, WType, WValue, WCipher, SCipher) VALUES ('LM', '1', -60, 'Ш-0', '1234567')",
      Object("U1", "И-1"), Object("U2", "И-2"), Object("U3", "И-3"), Object("U4", "И-4"), Object("U5", "И-5"),
      Object("U6", "И-6"), NormCard("K1", "U1", "2001-01-31", "S6"), NormCard("K2", "U2", "2001-01-31", "S7"),
      NormCard("K3", "U3", "2001-01-31", "LN"), NormCard("K4", "U4", "2001-01-31", "L0"),
      NormCard("K5", "U5", "2001-01-31", "LM"), NormCard("K6", "U6", "2001-01-31", "XX")},
     {"K1|U1|2001-01-31 00:00:00|_NO__CODE_|S6|Ш-6|12.5|d|<null>|<null>",
      "K2|U2|2001-01-31 00:00:00|_NO__CODE_|S7|Зд-дер7|10|c|<null>|<null>",
      "K3|U3|2001-01-31 00:00:00|_NO__CODE_|LN|1234567|<null>|c|<null>|<null>",
      "K4|U4|2001-01-31 00:00:00|_NO__CODE_|L0|1234567|<null>|c|<null>|<null>",
      "K5|U5|2001-01-31 00:00:00|_NO__CODE_|LM|1234567|<null>|c|<null>|<null>",
      "K6|U6|2001-01-31 00:00:00|_NO__CODE_|XX||0|t|<null>|<null>"}},
    // --- change detection
    // Neither object has an inventory number: only the object differs.
    {"LocationOfANewObjectStartsAPeriodWithEqualValues",
     &kLocations,
     false,
     {Object("U1", "NULL"), Object("U2", "NULL"), Place("K1", "U1", "2001-01-31", "1"),
      Place("K2", "U2", "2001-01-31", "1")},
     {"K1|U1|2001-01-31 00:00:00|_NO__CODE_||1|P1|01|<null>|<null>",
      "K2|U2|2001-01-31 00:00:00|_NO__CODE_||1|P1|01|<null>|<null>"}},
    {"LocationsReturningToAnEarlierPlaceGiveThreePeriods",
     &kLocations,
     false,
     {Object("U1", "И-1"), Place("K1", "U1", "2001-01-31", "1"), Place("K2", "U1", "2001-02-28", "2"),
      Place("K3", "U1", "2001-03-31", "1")},
     {"K1|U1|2001-01-31 00:00:00|_NO__CODE_|И-1|1|P1|01|2001-02-28 00:00:00|_NO__CODE_",
      "K2|U1|2001-02-28 00:00:00|_NO__CODE_|И-1|2|P1|01|2001-03-31 00:00:00|_NO__CODE_",
      "K3|U1|2001-03-31 00:00:00|_NO__CODE_|И-1|1|P1|01|<null>|<null>"}},
    {"NormsReturningToAnEarlierNormGiveThreePeriods",
     &kNormHistory,
     false,
     kNorms + QStringList{Object("U1", "И-1"), NormCard("K1", "U1", "2001-01-31", "N1"),
                          NormCard("K2", "U1", "2001-02-28", "N2"), NormCard("K3", "U1", "2001-03-31", "N1")},
     {"K1|U1|2001-01-31 00:00:00|_NO__CODE_|N1|Ш-1|12.5|d|2001-02-28 00:00:00|_NO__CODE_",
      "K2|U1|2001-02-28 00:00:00|_NO__CODE_|N2|Ш-2|8|t|2001-03-31 00:00:00|_NO__CODE_",
      "K3|U1|2001-03-31 00:00:00|_NO__CODE_|N1|Ш-1|12.5|d|<null>|<null>"}},
    // --- rows already in the target are walked like the new ones.
    // W0, an earlier period of U1 closed by a document of its own, now ends
    // where the transferred history of U1 begins.
    {"LocationsCloseAnEarlierPeriodOfTheObjectWhereTheNewOnesBegin",
     &kLocations,
     false,
     {Object("U1", "И-1"), Place("K1", "U1", "2001-01-31", "1"),
      "INSERT INTO BF_W VALUES ('W0', 'U1', '2000-06-01 00:00:00', 'Д-0', 'И-1', '9', 'P1', '01', "
      "'2000-12-31 00:00:00', 'Д-1')"},
     {"K1|U1|2001-01-31 00:00:00|_NO__CODE_|И-1|1|P1|01|<null>|<null>",
      "W0|U1|2000-06-01 00:00:00|Д-0|И-1|9|P1|01|2001-01-31 00:00:00|_NO__CODE_"}},
    // S0 of December 2000 hands its closing sums to U1's first new row.
    {"BalancesOpenTheNewRowsWithAnEarlierRowOfTheObject",
     &kBalances,
     false,
     {Object("U1", "И-1"), Balance("K1", "U1", "2001-01-31", "110", "16", "10"),
      "INSERT INTO BF_S VALUES ('S0', 'U1', '2000-12-31 00:00:00', 100, 0, 5, 100, 5, NULL, NULL)"},
     {"K1|U1|2001-01-31 00:00:00|100|5|11|110|16|10|1", "S0|U1|2000-12-31 00:00:00|100|0|5|100|5|<null>|<null>"}},
    // S0 of the same month: the new row folds into it and is gone.
    {"BalancesFoldANewRowIntoAnEarlierRowOfTheMonth",
     &kBalances,
     false,
     {Object("U1", "И-1"), Balance("K1", "U1", "2001-01-31", "100", "15", "10"),
      "INSERT INTO BF_S VALUES ('S0', 'U1', '2001-01-05 00:00:00', 100, 0, 5, 100, 5, NULL, NULL)"},
     {"S0|U1|2001-01-05 00:00:00|100|0|15|100|15|<null>|<null>"}},
    // --- empty sources: nothing appended, the earlier rows still walked
    // (two rows of one month in BF_S are folded into one).
    {"LocationsFromAnEmptySource", &kLocations, false, {}, {}},
    {"NormsFromAnEmptySource", &kNormHistory, false, {}, {}},
    {"BalancesFromAnEmptySourceStillFoldEarlierRows",
     &kBalances,
     false,
     {"INSERT INTO BF_S VALUES ('S0', 'U1', '2001-01-05 00:00:00', 100, 0, 5, 100, 5, NULL, NULL)",
      "INSERT INTO BF_S VALUES ('S1', 'U1', '2001-01-20 00:00:00', 100, 5, 5, 120, 10, 20, NULL)"},
     {"S0|U1|2001-01-05 00:00:00|100|0|10|120|10|20|<null>"}},
};

class EdgeCaseTest : public CardFileTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeCaseTest, GivesTheExpectedTargetRows) {
  const EdgeCase& c = GetParam();
  db_.ExecAll(c.setup);
  host_.options.skipRetired = c.skipRetired;

  EXPECT_TRUE(Run(*c.transfer));

  EXPECT_EQ(Target(*c.transfer), c.rows);
  EXPECT_EQ(host_.LogLines(), SuccessLog(*c.transfer, SourceRows(), static_cast<int>(c.rows.size())));
  EXPECT_EQ(commander_.Error, teNoError);
  EXPECT_EQ(Lamp(*c.transfer), StepLamp::Succeeded);
  ExpectClosedAndReset(host_);
  EXPECT_TRUE(boxes_.Boxes().empty());
}

std::string EdgeCaseName(const ::testing::TestParamInfo<EdgeCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, EdgeCaseTest, ::testing::ValuesIn(kEdgeCases), EdgeCaseName);

// ============================================================== opening failures

enum class Unopened { Source, Target };

class OpeningFailureTest : public CardFileTest,
                           public ::testing::WithParamInterface<std::tuple<const CardTransfer*, Unopened, bool>> {};

// A row already in the target shows that nothing of it changes.
TEST_P(OpeningFailureTest, LightsRedAndWritesNothing) {
  const auto& [transfer, unopened, stop] = GetParam();
  db_.ExecAll(kNorms);
  db_.ExecAll({Object("U1", "И-1"), Place("K1", "U1", "2001-01-31", "1"),
               QString("INSERT INTO %1 (ID, Obj_ID) VALUES ('E1', 'U9')").arg(transfer->table)});
  db_.Exec(unopened == Unopened::Source ? QString("DROP TABLE BASFSUM") : QString("DROP TABLE ") + transfer->table);
  host_.options.stopOnError = stop;

  EXPECT_FALSE(Run(*transfer));

  EXPECT_EQ(commander_.Error, unopened == Unopened::Source ? teSourceOpen : teTargetOpen);
  EXPECT_EQ(Lamp(*transfer), StepLamp::Failed);
  EXPECT_EQ(host_.LogLines(), QStringList());
  EXPECT_EQ(boxes_.Texts(), QStringList{kActivateError});
  EXPECT_FALSE(host_.SRC.Active());
  EXPECT_FALSE(host_.DST.Active());
  if (unopened == Unopened::Source) {
    // Nothing was opened, so nothing is reset.
    EXPECT_EQ(host_.DST.UpdateTableName(), QString(transfer->table));
    EXPECT_EQ(host_.DST.KeyFieldName(), QString("ID"));
    EXPECT_EQ(db_.Rows(QString("SELECT ID, Obj_ID FROM %1").arg(transfer->table)), QStringList{"E1|U9"});
  } else {
    ExpectClosedAndReset(host_);
  }
}

std::string OpeningFailureName(const ::testing::TestParamInfo<OpeningFailureTest::ParamType>& param) {
  const auto& [transfer, unopened, stop] = param.param;
  return std::string(transfer->table) + (unopened == Unopened::Source ? "_Source" : "_Target") +
         (stop ? "_Stop" : "_GoOn");
}

INSTANTIATE_TEST_SUITE_P(Transfers, OpeningFailureTest,
                         ::testing::Combine(::testing::Values(&kLocations, &kNormHistory, &kBalances),
                                            ::testing::Values(Unopened::Source, Unopened::Target), ::testing::Bool()),
                         OpeningFailureName);

// ============================================================== failing rows and saves

// What a transfer leaves with one option setting.
struct Outcome {
  QStringList log;   // the whole protocol
  QStringList rows;  // the whole target afterwards, by ID
};

struct RowFailure {
  const char* name;
  const CardTransfer* transfer;
  QStringList setup;  // source, target made anew, rows already in the target
  TransferError error;
  Outcome goingOn;  // stop on error not ticked
  Outcome stopped;  // stop on error ticked
};

void PrintTo(const RowFailure& c, std::ostream* out) { *out << c.name; }

// The pass headings of the balances, shorter.
const QString kBalance1 = kBalances.headings[0];
const QString kBalance2 = kBalances.headings[1];
const QString kBalance3 = kBalances.headings[2];

// U1's record of 15 February has a time of day, which a Date_begin of whole
// days cannot take. The record of 28 February repeats its values: the failed
// period start is the reference all the same, so 28 February starts nothing.
// January's period then runs until March.
const QStringList kTimedPlaces = {Object("U1", "И-1"), Place("K1", "U1", "2001-01-31", "1"),
                                  Place("K2", "U1", "2001-02-15 09:45:00", "2"), Place("K3", "U1", "2001-02-28", "2"),
                                  Place("K4", "U1", "2001-03-31", "3")};
const QStringList kTimedNorms =
    kNorms + QStringList{Object("U1", "И-1"), NormCard("K1", "U1", "2001-01-31", "N1"),
                         NormCard("K2", "U1", "2001-02-15 09:45:00", "N2"), NormCard("K3", "U1", "2001-02-28", "N2"),
                         NormCard("K4", "U1", "2001-03-31", "N1")};

// U2 is disposed of at 10:30 on 5 March, which a Date_end of whole days
// cannot take. In the target U2's only period K2 stands third; among the
// source records ordered by UK it is the second, so the record error line
// with 3 names the failing period.
const QStringList kTimedDisposal = {Object("U1", "И-1"), Object("U2", "И-2", "2001-03-05 10:30:00")};

const std::vector<RowFailure> kRowFailures = {
    {"LocationRefusedInPass1",
     &kLocations,
     kTimedPlaces + Recreated("BF_W", "Date_begin TIMESTAMP", "Date_begin INTEGER"),
     teRecord,
     {{SourceLine(4), " первый проход", "сортировка - UC;Dch", kRecord2, " второй проход", "сортировка - UK",
       ResultLine(2)},
      {"K1|U1|36922|_NO__CODE_|И-1|1|P1|01|2001-03-31 00:00:00|_NO__CODE_",
       "K4|U1|36981|_NO__CODE_|И-1|3|P1|01|<null>|<null>"}},
     {{SourceLine(4), " первый проход", "сортировка - UC;Dch", kRecord2, ResultLine(1)}, {}}},
    {"NormRefusedInPass1",
     &kNormHistory,
     kTimedNorms + Recreated("BF_H", "Date_begin TIMESTAMP", "Date_begin INTEGER"),
     teRecord,
     {{SourceLine(4), " первый проход", "сортировка - UC;Dch", kRecord2, " второй проход", "сортировка - UK",
       ResultLine(2)},
      {"K1|U1|36922|_NO__CODE_|N1|Ш-1|12.5|d|2001-03-31 00:00:00|_NO__CODE_",
       "K4|U1|36981|_NO__CODE_|N1|Ш-1|12.5|d|<null>|<null>"}},
     {{SourceLine(4), " первый проход", "сортировка - UC;Dch", kRecord2, ResultLine(1)}, {}}},
    // Without K2 the 28 February record opens February with January's
    // closing sums.
    {"BalanceRefusedInPass1",
     &kBalances,
     Recreated("BF_S", "Date_S TIMESTAMP", "Date_S INTEGER") +
         QStringList{Object("U1", "И-1"), Balance("K1", "U1", "2001-01-31", "100", "10", "10"),
                     Balance("K2", "U1", "2001-02-15 09:45:00", "100", "15", "5"),
                     Balance("K3", "U1", "2001-02-28", "100", "20", "5")},
     teRecord,
     {{SourceLine(3), kBalance1, "сортировка - UC;Dch", kRecord2, kBalance2, kBalance3, ResultLine(2)},
      {"K1|U1|36922|100|0|10|100|10|<null>|1", "K3|U1|36950|100|10|10|100|20|<null>|1"}},
     {{SourceLine(3), kBalance1, "сортировка - UC;Dch", kRecord2, ResultLine(1)}, {}}},
    {"LocationNotClosedInPass2",
     &kLocations,
     kTimedDisposal + Recreated("BF_W", "Date_end TIMESTAMP", "Date_end INTEGER") +
         QStringList{Place("K1", "U1", "2001-01-31", "1"), Place("K2", "U2", "2001-01-31", "1"),
                     Place("K3", "U1", "2001-02-28", "2"), Place("K4", "U2", "2001-02-28", "1")},
     teRecord,
     {{SourceLine(4), " первый проход", "сортировка - UC;Dch", kOk, " второй проход", "сортировка - UK",
       "запись 3 - ошибка переноса", ResultLine(3)},
      {"K1|U1|2001-01-31 00:00:00|_NO__CODE_|И-1|1|P1|01|36950|_NO__CODE_",
       "K2|U2|2001-01-31 00:00:00|_NO__CODE_|И-2|1|P1|01|<null>|<null>",
       "K3|U1|2001-02-28 00:00:00|_NO__CODE_|И-1|2|P1|01|<null>|<null>"}},
     {{SourceLine(4), " первый проход", "сортировка - UC;Dch", kOk, " второй проход", "сортировка - UK",
       "запись 3 - ошибка переноса", ResultLine(3)},
      {}}},
    {"NormNotClosedInPass2",
     &kNormHistory,
     kNorms + kTimedDisposal + Recreated("BF_H", "Date_end TIMESTAMP", "Date_end INTEGER") +
         QStringList{NormCard("K1", "U1", "2001-01-31", "N1"), NormCard("K2", "U2", "2001-01-31", "N1"),
                     NormCard("K3", "U1", "2001-02-28", "N2"), NormCard("K4", "U2", "2001-02-28", "N1")},
     teRecord,
     {{SourceLine(4), " первый проход", "сортировка - UC;Dch", kOk, " второй проход", "сортировка - UK",
       "запись 3 - ошибка переноса", ResultLine(3)},
      {"K1|U1|2001-01-31 00:00:00|_NO__CODE_|N1|Ш-1|12.5|d|36950|_NO__CODE_",
       "K2|U2|2001-01-31 00:00:00|_NO__CODE_|N1|Ш-1|12.5|d|<null>|<null>",
       "K3|U1|2001-02-28 00:00:00|_NO__CODE_|N2|Ш-2|8|t|<null>|<null>"}},
     {{SourceLine(4), " первый проход", "сортировка - UC;Dch", kOk, " второй проход", "сортировка - UK",
       "запись 3 - ошибка переноса", ResultLine(3)},
      {}}},
    // February's cost rises by half a rouble, which an ACost of whole
    // numbers cannot take: K2, the target's second row, keeps its own
    // opening cost.
    {"OpeningSumsRefusedInPass2",
     &kBalances,
     Recreated("BF_S", "ACost DOUBLE PRECISION", "ACost INTEGER") +
         QStringList{Object("U1", "И-1"), Balance("K1", "U1", "2001-01-31", "100", "10", "10"),
                     Balance("K2", "U1", "2001-02-28", "100.5", "20", "10"),
                     Balance("K3", "U1", "2001-03-31", "100.5", "30", "10")},
     teRecord,
     {{SourceLine(3), kBalance1, "сортировка - UC;Dch", kOk, kBalance2, kRecord2, kBalance3, ResultLine(3)},
      {"K1|U1|2001-01-31 00:00:00|100|0|10|100|10|<null>|1", "K2|U1|2001-02-28 00:00:00|100.5|10|10|100.5|20|<null>|1",
       "K3|U1|2001-03-31 00:00:00|100.5|20|10|100.5|30|<null>|1"}},
     {{SourceLine(3), kBalance1, "сортировка - UC;Dch", kOk, kBalance2, kRecord2, ResultLine(3)}, {}}},
    // S0, the target's first row, was there before and opens at 100.5: the
    // closing cost of K1 would move it by 199.5, which ACost cannot take.
    // K1 is kept with its closing sums rather than deleted with them, and
    // K2, the next repeat of January, folds into K1.
    {"ClosingSumsRefusedInPass3",
     &kBalances,
     Recreated("BF_S", "ACost DOUBLE PRECISION", "ACost INTEGER") +
         QStringList{Object("U1", "И-1"), Balance("K1", "U1", "2001-01-20", "300", "15", "10"),
                     Balance("K2", "U1", "2001-01-31", "300", "25", "10"),
                     "INSERT INTO BF_S VALUES ('S0', 'U1', '2001-01-05 00:00:00', 100.5, 0, 5, 200, 5, NULL, NULL)"},
     teRecord,
     {{SourceLine(2), kBalance1, "сортировка - UC;Dch", kOk, kBalance2, kOk, kBalance3, "запись 1 - ошибка переноса",
       ResultLine(2)},
      {"K1|U1|2001-01-20 00:00:00|200|5|20|300|25|100|1", "S0|U1|2001-01-05 00:00:00|100.5|0|5|200|5|<null>|<null>"}},
     {{SourceLine(2), kBalance1, "сортировка - UC;Dch", kOk, kBalance2, kOk, kBalance3, "запись 1 - ошибка переноса",
       ResultLine(3)},
      {"S0|U1|2001-01-05 00:00:00|100.5|0|5|200|5|<null>|<null>"}}},
    // The same with the totals refused instead (SumM of whole numbers, S0
    // opening at 0.5): the merge into S0 is undone as a whole, cost
    // included, so that S0 still closes where the kept K1 opens and the rise
    // of the cost is counted once.
    {"ClosingTotalRefusedInPass3",
     &kBalances,
     Recreated("BF_S", "SumM DOUBLE PRECISION", "SumM INTEGER") +
         QStringList{Object("U1", "И-1"), Balance("K1", "U1", "2001-01-31", "300", "15", "10"),
                     "INSERT INTO BF_S VALUES ('S0', 'U1', '2001-01-05 00:00:00', 100, 0.5, NULL, 200, 5, NULL, NULL)"},
     teRecord,
     {{SourceLine(1), kBalance1, "сортировка - UC;Dch", kOk, kBalance2, kOk, kBalance3, "запись 1 - ошибка переноса",
       ResultLine(2)},
      {"K1|U1|2001-01-31 00:00:00|200|5|10|300|15|100|1", "S0|U1|2001-01-05 00:00:00|100|0.5|<null>|200|5|<null>|<null>"}},
     {{SourceLine(1), kBalance1, "сортировка - UC;Dch", kOk, kBalance2, kOk, kBalance3, "запись 1 - ошибка переноса",
       ResultLine(2)},
      {"S0|U1|2001-01-05 00:00:00|100|0.5|<null>|200|5|<null>|<null>"}}},
    // K1 is in the target already: the save is refused as a whole, and the
    // result line counts the one row the target then holds.
    {"LocationsSaveClashesWithAnEarlierRow",
     &kLocations,
     {Object("U1", "И-1"), Place("K1", "U1", "2001-01-31", "1"),
      "INSERT INTO BF_W (ID, Obj_ID, Date_begin) VALUES ('K1', 'U9', '2000-01-01 00:00:00')"},
     teApply,
     {SuccessLog(kLocations, 1, 1), {"K1|U9|2000-01-01 00:00:00|<null>|<null>|<null>|<null>|<null>|<null>|<null>"}},
     {SuccessLog(kLocations, 1, 1), {"K1|U9|2000-01-01 00:00:00|<null>|<null>|<null>|<null>|<null>|<null>|<null>"}}},
    {"NormsSaveClashesWithAnEarlierRow",
     &kNormHistory,
     kNorms + QStringList{Object("U1", "И-1"), NormCard("K1", "U1", "2001-01-31", "N1"),
                          "INSERT INTO BF_H (ID, Obj_ID, Date_begin) VALUES ('K1', 'U9', '2000-01-01 00:00:00')"},
     teApply,
     {SuccessLog(kNormHistory, 1, 1), {"K1|U9|2000-01-01 00:00:00|<null>|<null>|<null>|<null>|<null>|<null>|<null>"}},
     {SuccessLog(kNormHistory, 1, 1), {"K1|U9|2000-01-01 00:00:00|<null>|<null>|<null>|<null>|<null>|<null>|<null>"}}},
    {"BalancesSaveClashesWithAnEarlierRow",
     &kBalances,
     {Object("U1", "И-1"), Balance("K1", "U1", "2001-01-31", "100", "10", "10"),
      "INSERT INTO BF_S (ID, Obj_ID, Date_S) VALUES ('K1', 'U9', '2000-01-01 00:00:00')"},
     teApply,
     {SuccessLog(kBalances, 1, 1), {"K1|U9|2000-01-01 00:00:00|<null>|<null>|<null>|<null>|<null>|<null>|<null>"}},
     {SuccessLog(kBalances, 1, 1), {"K1|U9|2000-01-01 00:00:00|<null>|<null>|<null>|<null>|<null>|<null>|<null>"}}},
};

class RowFailureTest : public CardFileTest, public ::testing::WithParamInterface<std::tuple<RowFailure, bool>> {};

TEST_P(RowFailureTest, ReportsTheFailureAndSavesOnlyWhenGoingOn) {
  const auto& [c, stop] = GetParam();
  db_.ExecAll(c.setup);
  host_.options.stopOnError = stop;

  EXPECT_FALSE(Run(*c.transfer));

  const Outcome& expected = stop ? c.stopped : c.goingOn;
  EXPECT_EQ(host_.LogLines(), expected.log);
  EXPECT_EQ(Target(*c.transfer), expected.rows);
  EXPECT_EQ(commander_.Error, c.error);
  EXPECT_EQ(Lamp(*c.transfer), StepLamp::Failed);
  ExpectClosedAndReset(host_);
  EXPECT_TRUE(boxes_.Boxes().empty());
}

std::string RowFailureName(const ::testing::TestParamInfo<RowFailureTest::ParamType>& param) {
  return std::string(std::get<0>(param.param).name) + (std::get<1>(param.param) ? "_Stop" : "_GoOn");
}

INSTANTIATE_TEST_SUITE_P(Transfers, RowFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kRowFailures), ::testing::Bool()), RowFailureName);

// An outcome code left by an earlier step: every pass still runs and the
// rows are saved, but no pass is marked " ok" and the lamp turns red.
TEST_F(CardFileTest, AnEarlierFailureLeavesTheRowsSavedButTheLampRed) {
  db_.ExecAll({Object("U1", "И-1"), Balance("K1", "U1", "2001-01-31", "100", "10", "10"),
               Balance("K2", "U1", "2001-01-31 12:00:00", "100", "20", "10")});
  host_.options.stopOnError = false;
  commander_.Error = teSourceOpen;

  EXPECT_FALSE(Run(kBalances));

  EXPECT_EQ(Target(kBalances), QStringList{"K1|U1|2001-01-31 00:00:00|100|0|20|100|20|<null>|1"});
  EXPECT_EQ(host_.LogLines(),
            (QStringList{SourceLine(2), kBalance1, "сортировка - UC;Dch", kBalance2, kBalance3, ResultLine(1)}));
  EXPECT_EQ(commander_.Error, teSourceOpen);
  EXPECT_EQ(Lamp(kBalances), StepLamp::Failed);
}

}  // namespace
