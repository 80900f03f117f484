// The report of what a command moved, and the protocol it keeps in a file:
// the report's figures against the protocol's own counts and the tables'
// rows; the file, written as the protocol is, whatever the protocol option.
#include "data/MessageBox.h"
#include "schema/DemoDatabase.h"
#include "schema/SchemaSql.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/ProgramRun.h"
#include "tests/RecordingHost.h"
#include "tests/SmallFixture.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"
#include "transfer/ExecuteCommand.h"
#include "transfer/Kormilc2.h"
#include "transfer/ProtocolFile.h"
#include "transfer/RunReport.h"
#include "transfer/reconcile/Reconciliation.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorEngine.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

TransferOptions BothRuns() {
  TransferOptions options;
  options.reference = true;
  options.cardFile = true;
  options.protocol = true;
  return options;
}

std::map<QString, int64_t> RowsOfTargets(TestDatabase& db) {
  std::map<QString, int64_t> rows;
  for (const char* table : {"BF_O", "BF_Norm", "BF_W", "BF_H", "BF_S"})
    rows[table] = db.Rows(QString("SELECT count(*) FROM ") + table).value(0).toLongLong();
  return rows;
}

// What the protocol tells of one step: its heading, the rows of its source
// and target, and its failed records.
struct ProtocolStep {
  QString caption;
  int64_t source = -1;
  int64_t result = -1;
  uint64_t rejected = 0;
};

std::vector<ProtocolStep> StepsOf(const QStringList& log) {
  static const QRegularExpression source("^Источник :(\\d+) записей$");
  static const QRegularExpression result("^Результат :(\\d+) записей$");
  static const QRegularExpression failed("^запись \\d+ - ошибка переноса$");
  std::vector<ProtocolStep> steps;
  for (const QString& line : log) {
    if (line.startsWith("** ")) {
      steps.push_back({line.mid(3).remove(QRegularExpression(" - ok$"))});
    } else if (steps.empty()) {
      continue;
    } else if (const auto m = source.match(line); m.hasMatch()) {
      steps.back().source = m.captured(1).toLongLong();
    } else if (const auto r = result.match(line); r.hasMatch()) {
      steps.back().result = r.captured(1).toLongLong();
    } else if (failed.match(line).hasMatch()) {
      ++steps.back().rejected;
    }
  }
  return steps;
}

struct ReportCase {
  const char* name;
  QStringList statements;  // run on the fixture first
  TransferOptions options;
  std::map<QString, uint64_t> rejected;  // by table; none where not named
  std::map<QString, bool> replaced;      // the tables whose rows held were replaced
};

TransferOptions With(void (*change)(TransferOptions&)) {
  TransferOptions options = BothRuns();
  options.heldRows = HeldRows::Append;
  change(options);
  return options;
}

// Card records the money must tell right, added to the fixture: U1 gets a
// second record on its last date, written in the short form of the same
// instant, whose key is the greater, so it is U1's last; a record of an
// object BASFUND does not hold; and U2, disposed in March 2001, a record
// of April. Neither of the last two is moved.
const QStringList kMoneyTraps = {
    "INSERT INTO BASFSUM VALUES ('K6', 'U1', '2001-02-28', '2', 'P1', '01', 'N1', 21.37, 1.37, 98.76)",
    "INSERT INTO BASFSUM VALUES ('K7', 'U9', '2001-04-30 00:00:00', '1', 'P9', '01', 'N1', 3.33, 0, 700.07)",
    "INSERT INTO BASFSUM VALUES ('K8', 'U2', '2001-04-30 00:00:00', '1', 'P2', '01', 'N2', 16.5, 1.5, 49.99)",
};

const std::vector<ReportCase> kReportCases = {
    {"Clean", {}, With([](TransferOptions&) {}), {}, {}},
    {"MoneyTraps", kMoneyTraps, With([](TransferOptions&) {}), {}, {}},
    // U2's object and all its card records fail; the others arrive.
    {"FailedRecords",
     {"UPDATE BASFUND SET DDOut = 'infinity' WHERE UC = 'U2'"},
     With([](TransferOptions& o) { o.stopOnError = false; }),
     {{"BF_O", 1}, {"BF_W", 3}, {"BF_H", 3}, {"BF_S", 3}},
     {}},
    {"HeldRowsReplaced",
     {"INSERT INTO BF_O (ID, Obj_Name) VALUES ('X9', 'чужой')", "INSERT INTO BF_W (ID, Obj_ID) VALUES ('W9', 'X9')"},
     With([](TransferOptions& o) { o.heldRows = HeldRows::Replace; }),
     {},
     {{"BF_O", true}, {"BF_W", true}}},
    {"HeldRowsKept",
     {"INSERT INTO BF_O (ID, Obj_Name) VALUES ('X9', 'чужой')"},
     With([](TransferOptions&) {}),
     {},
     {}},
    {"DryRun", {}, With([](TransferOptions& o) { o.dryRun = true; }), {}, {}},
};

class ReportTest : public ::testing::TestWithParam<std::tuple<ReportCase, TestEngineKind>> {};

// Each step's figures are those of its protocol lines; each table's rows
// before and after are those it held, and in between are the rows the
// saves added and deleted.
TEST_P(ReportTest, AgreesWithTheProtocolAndTheTables) {
  const auto& [c, kind] = GetParam();
  TestDatabase db(kind);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  for (const QString& statement : c.statements) db.Exec(statement);
  const std::map<QString, int64_t> before = RowsOfTargets(db);

  const MessageBoxRecorder boxes;
  RecordingHost host(c.options);
  CkormilCommander commander;
  const CommandOutcome outcome = ExecuteCommand(host).Run(commander);
  const RunReport& report = outcome.report;
  const std::map<QString, int64_t> after = RowsOfTargets(db);

  ASSERT_TRUE(report.ran);
  EXPECT_EQ(report.kept, !c.options.dryRun);
  const std::vector<ProtocolStep> logged = StepsOf(host.LogLines());
  ASSERT_EQ(report.steps.size(), logged.size()) << host.LogLines().join('\n').toStdString();
  for (size_t i = 0; i < logged.size(); ++i) {
    const StepReport& step = report.steps[i];
    SCOPED_TRACE(step.caption.toStdString() + " " + step.table.toStdString());
    EXPECT_EQ(step.caption, logged[i].caption);
    EXPECT_EQ(step.source.value_or(-1), logged[i].source);
    EXPECT_EQ(step.result.value_or(-1), logged[i].result);
    EXPECT_EQ(step.rejected, logged[i].rejected);
    EXPECT_TRUE(step.saved);
  }
  ASSERT_EQ(report.tables.size(), before.size());
  for (const TableReport& table : report.tables) {
    SCOPED_TRACE(table.table.toStdString());
    const auto rejected = c.rejected.find(table.table);
    EXPECT_EQ(table.rejected, rejected == c.rejected.end() ? 0 : rejected->second);
    EXPECT_EQ(table.before, before.at(table.table));
    // A dry run tells the rows its transfers left, then leaves the table as it was.
    if (c.options.dryRun) {
      EXPECT_EQ(after.at(table.table), before.at(table.table));
    } else {
      EXPECT_EQ(table.after, after.at(table.table));
    }
    ASSERT_TRUE(table.after.has_value());
    EXPECT_EQ(*table.before + static_cast<int64_t>(table.added) - static_cast<int64_t>(table.deleted), *table.after);
    EXPECT_EQ(table.deleted, c.replaced.count(table.table) ? static_cast<uint64_t>(*table.before) : 0U);
    EXPECT_EQ(table.changed, 0U);
  }
  ASSERT_TRUE(report.money);
  ASSERT_TRUE(report.cardFile && report.balancesBefore && report.balancesAfter);
  EXPECT_EQ(report.balancesBefore->objects, 0);
  if (c.rejected.empty()) {
    // Each object closes in BF_S as its last card record does.
    EXPECT_EQ(report.balancesAfter->objects, report.cardFile->objects);
    EXPECT_EQ(report.balancesAfter->costKopecks, report.cardFile->costKopecks);
    EXPECT_EQ(report.balancesAfter->sumTKopecks, report.cardFile->sumTKopecks);
  }

  // The same figures as JSON.
  QJsonParseError error;
  const QJsonDocument json = QJsonDocument::fromJson(report.Json(), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  const QJsonArray tables = json.object()["tables"].toArray();
  ASSERT_EQ(tables.size(), static_cast<qsizetype>(report.tables.size()));
  for (qsizetype i = 0; i < tables.size(); ++i) {
    const QJsonObject table = tables[i].toObject();
    const TableReport& expected = report.tables[static_cast<size_t>(i)];
    EXPECT_EQ(table["table"].toString(), expected.table);
    for (const auto& [key, value] :
         std::vector<std::pair<QString, int64_t>>{{"before", *expected.before},
                                                  {"added", expected.added},
                                                  {"changed", expected.changed},
                                                  {"deleted", expected.deleted},
                                                  {"rejected", expected.rejected},
                                                  {"after", *expected.after}})
      EXPECT_EQ(table[key].toInteger(-1), value) << expected.table.toStdString() << " " << key.toStdString();
  }
  EXPECT_EQ(json.object()["steps"].toArray().size(), static_cast<qsizetype>(report.steps.size()));
  EXPECT_EQ(json.object()["mode"].toString(), c.options.dryRun ? "dryRun" : "real");
}

INSTANTIATE_TEST_SUITE_P(Runs, ReportTest,
                         ::testing::Combine(::testing::ValuesIn(kReportCases),
                                            ::testing::Values(TestEngineKind::Sqlite, TestEngineKind::Postgres,
                                                              TestEngineKind::Odbc)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" +
                                  EngineName(std::get<1>(test.param));
                         });

// ---------------------------------------------------------------- the money

// The money of both sides is exact to the kopeck however many objects there
// are: 2,000 objects closing with billions each, whose sum as doubles comes
// out kopecks off in any order of adding them, and BF_S filled in the
// reverse order of BASFSUM.
class MoneyTest : public ::testing::TestWithParam<TestEngineKind> {};

TEST_P(MoneyTest, TotalsAreExactToTheKopeckOnEitherSide) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  db.CreateLayouts();
  constexpr int kObjects = 2000;
  std::vector<int64_t> cost(kObjects), total(kObjects);
  uint64_t seed = 7;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return static_cast<int64_t>((seed >> 24) % 900'000'000'000) + 100'000'000'000;  // kopecks
  };
  int64_t costSum = 0, totalSum = 0;
  for (int i = 0; i < kObjects; ++i) {
    costSum += cost[i] = next();
    totalSum += total[i] = next();
  }
  const auto money = [](int64_t kopecks) {
    return QStringLiteral("%1.%2").arg(kopecks / 100).arg(kopecks % 100, 2, 10, QLatin1Char('0'));
  };
  QStringList objects, records, balances;
  for (int i = 0; i < kObjects; ++i) {
    const QString object = QStringLiteral("'O%1'").arg(i, 6, 10, QLatin1Char('0'));
    objects << QStringLiteral("(%1)").arg(object);
    // An earlier record of each object, which the totals leave out.
    records << QStringLiteral("('E%1', %2, '2001-01-01 00:00:00', 1.25, 2.5)").arg(i).arg(object)
            << QStringLiteral("('L%1', %2, '2002-01-01 00:00:00', %3, %4)")
                   .arg(i)
                   .arg(object, money(cost[i]), money(total[i]));
    const int j = kObjects - 1 - i;
    balances << QStringLiteral("('S%1', 'O%2', '2002-01-01 00:00:00', %3, %4)")
                    .arg(j)
                    .arg(j, 6, 10, QLatin1Char('0'))
                    .arg(money(cost[j]), money(total[j]));
  }
  for (int first = 0; first < objects.size(); first += 500)
    db.Exec("INSERT INTO BASFUND (UC) VALUES " + objects.mid(first, 500).join(','));
  for (int first = 0; first < records.size(); first += 500)
    db.Exec("INSERT INTO BASFSUM (UK, UC, Dch, BalCost, SumT) VALUES " + records.mid(first, 500).join(','));
  for (int first = 0; first < balances.size(); first += 500)
    db.Exec("INSERT INTO BF_S (ID, Obj_ID, Date_S, Cost_end, SumT_end) VALUES " + balances.mid(first, 500).join(','));

  TqorEngine& engine = db.Database().ConnectedEngine();
  const std::optional<CardFileMoney> card = RunReport::CardFileTotals(engine);
  const std::optional<MoneyTotals> balance = RunReport::BalanceTotals(engine);
  ASSERT_TRUE(card && balance);
  for (const MoneyTotals* side : std::initializer_list<const MoneyTotals*>{&*card, &*balance}) {
    EXPECT_EQ(side->objects, kObjects);
    EXPECT_EQ(side->costKopecks, costSum);
    EXPECT_EQ(side->sumTKopecks, totalSum);
  }
  // As the report shows them, in rubles.
  RunReport report;
  report.ran = report.money = true;
  report.cardFile = card;
  report.balancesAfter = balance;
  const QJsonObject json = QJsonDocument::fromJson(report.Json()).object()["money"].toObject();
  EXPECT_EQ(QString::number(json["cardFile"].toObject()["BalCost"].toDouble(), 'f', 2), money(costSum));
  EXPECT_EQ(json["cardFile"].toObject()["BalCostKopecks"].toInteger(), costSum);
  EXPECT_EQ(json["balancesAfter"].toObject()["SumT_endKopecks"].toInteger(), totalSum);
}

INSTANTIATE_TEST_SUITE_P(Engines, MoneyTest, ::testing::ValuesIn(AllTestEngines()),
                         [](const auto& engine) { return EngineName(engine.param); });

std::array<int64_t, 3> Figures(const MoneyTotals& totals) {
  return {totals.objects, totals.costKopecks, totals.sumTKopecks};
}

std::array<int64_t, 4> Figures(const LeftOutRecords& records) {
  return {records.records, records.objects, records.costKopecks, records.sumTKopecks};
}

std::optional<std::array<int64_t, 4>> Figures(const std::optional<LeftOutRecords>& records) {
  if (!records) return std::nullopt;
  return Figures(*records);
}

// Each object counts once, with its last record by its date as an instant
// and then by its key's bytes, on either side: A's last date is written in
// three forms, the greatest key in the shortest; B's later moment has the
// smaller text; C's two records share their date, and 'c1' is the greater
// key by its bytes, though not in the order the key columns are declared
// with here, one that ignores case as a database's own may.
class LastRecordTest : public ::testing::TestWithParam<TestEngineKind> {};

TEST_P(LastRecordTest, OneRecordPerObjectByInstantThenKey) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  const QString caseless = db.Kind() == TestEngineKind::Postgres ? "COLLATE \"und-x-icu\"" : "COLLATE NOCASE";
  for (const SchemaLayout layout : {SchemaLayout::EarlierRelease, SchemaLayout::CurrentRelease})
    for (QString statement : SchemaStatements(layout)) {
      if (statement.startsWith("CREATE TABLE BASFSUM (") || statement.startsWith("CREATE TABLE BF_S ("))
        statement.replace(QRegularExpression("\\b(UK|ID) VARCHAR PRIMARY KEY"),
                          "\\1 VARCHAR " + caseless + " PRIMARY KEY");
      db.Exec(statement);
    }
  struct Record {
    const char* key;
    const char* object;
    const char* date;
    int64_t kopecks;
    bool last;
  };
  const std::vector<Record> records = {
      {"A1", "A", "2001-01-31 00:00:00", 100, false},   {"A3", "A", "2001-02-28 00:00:00", 200, false},
      {"A4", "A", "2001-02-28", 400, true},             {"A2", "A", "2001-02-28T00:00:00.000", 800, false},
      {"B1", "B", "2001-03-01 10:00:00", 1600, true},   {"B2", "B", "2001-03-01T09:00:00", 3200, false},
      {"c1", "C", "2001-03-31 00:00:00", 6400, true},   {"C2", "C", "2001-03-31 00:00:00", 12800, false},
  };
  db.Exec("INSERT INTO BASFUND (UC) VALUES ('A'), ('B'), ('C')");
  MoneyTotals expected{3, 0, 0};
  for (const Record& r : records) {
    // SumT is three times BalCost, so that the two sums cannot be swapped unseen.
    const QString values = QStringLiteral("('%1', '%2', '%3', %4, %5)")
                               .arg(r.key, r.object, r.date)
                               .arg(r.kopecks / 100.0, 0, 'f', 2)
                               .arg(r.kopecks * 3 / 100.0, 0, 'f', 2);
    db.Exec("INSERT INTO BASFSUM (UK, UC, Dch, BalCost, SumT) VALUES " + values);
    db.Exec("INSERT INTO BF_S (ID, Obj_ID, Date_S, Cost_end, SumT_end) VALUES " + values);
    if (r.last) {
      expected.costKopecks += r.kopecks;
      expected.sumTKopecks += r.kopecks * 3;
    }
  }
  // The tables' own order puts C2 last.
  ASSERT_EQ(db.Rows("SELECT max(UK) FROM BASFSUM WHERE UC = 'C'"), QStringList{"C2"});
  ASSERT_EQ(db.Rows("SELECT max(ID) FROM BF_S WHERE Obj_ID = 'C'"), QStringList{"C2"});

  TqorEngine& engine = db.Database().ConnectedEngine();
  const std::optional<CardFileMoney> card = RunReport::CardFileTotals(engine);
  const std::optional<MoneyTotals> balance = RunReport::BalanceTotals(engine);
  ASSERT_TRUE(card && balance);
  EXPECT_EQ(Figures(*card), Figures(expected));
  EXPECT_EQ(Figures(*balance), Figures(expected));
  EXPECT_EQ(Figures(card->noObject), Figures(LeftOutRecords{}));
  EXPECT_EQ(Figures(card->afterDisposal), Figures(LeftOutRecords{}));
  EXPECT_EQ(card->disposedObjects, std::nullopt);

  // The reconciliation, whose figures a command's report takes, finds the
  // same last records.
  Reconciliation::Scope scope;
  scope.cardFile = true;
  const ReconcileResult reconciled = Reconciliation::Run(engine, scope);
  ASSERT_TRUE(reconciled.cardFileMoney) << reconciled.problem.toStdString();
  const CardFileMoney alike = RunReport::CardFileOf(*reconciled.cardFileMoney, false);
  EXPECT_EQ(Figures(alike), Figures(expected));
  EXPECT_EQ(Figures(alike.noObject), Figures(LeftOutRecords{}));
  EXPECT_EQ(Figures(alike.afterDisposal), Figures(LeftOutRecords{}));
}

INSTANTIATE_TEST_SUITE_P(Engines, LastRecordTest, ::testing::ValuesIn(AllTestEngines()),
                         [](const auto& engine) { return EngineName(engine.param); });

// A migration of the fixture with the money traps: the old side, the
// records the balance transfer takes, closes with what BF_S holds after it,
// kopeck for kopeck, and the report tells what it left out and why.
struct MigratedMoneyCase {
  const char* name;
  bool skipRetired;
  MoneyTotals taken;
  LeftOutRecords noObject;
  std::optional<LeftOutRecords> afterDisposal;
  std::optional<LeftOutRecords> disposedObjects;
};

const std::vector<MigratedMoneyCase> kMigratedMoneyCases = {
    // U1 closes with K6, U2 with K5 of its disposal month.
    {"AllObjects", false, {2, 9876 + 5050, 2137 + 1500}, {1, 1, 70007, 333}, LeftOutRecords{1, 1, 4999, 1650},
     std::nullopt},
    // U2's four records go with it.
    {"SkipRetired", true, {1, 9876, 2137}, {1, 1, 70007, 333}, std::nullopt,
     LeftOutRecords{4, 1, 3 * 5050 + 4999, 500 + 1000 + 1500 + 1650}},
};

// Rubles of a few kopecks as the report writes them, below a thousand.
QString Rubles(int64_t kopecks) {
  return QStringLiteral("%1,%2").arg(kopecks / 100).arg(kopecks % 100, 2, 10, QLatin1Char('0'));
}

// The cells of the report's line that starts with the caption, none when
// there is none.
std::optional<QStringList> RowOf(const QStringList& lines, const QString& caption) {
  for (const QString& line : lines)
    if (line.startsWith(caption + "  ")) return line.split(QRegularExpression(" {2,}"));
  return std::nullopt;
}

QStringList Cells(const QString& caption, int64_t objects, int64_t records, int64_t cost, int64_t sumT) {
  return {caption, QString::number(objects), QString::number(records), Rubles(cost), Rubles(sumT)};
}

class MigratedMoneyTest : public ::testing::TestWithParam<std::tuple<MigratedMoneyCase, TestEngineKind>> {};

TEST_P(MigratedMoneyTest, OldTotalsAreThoseOfBalancesAfter) {
  const auto& [c, kind] = GetParam();
  TestDatabase db(kind);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  db.ExecAll(kMoneyTraps);
  TransferOptions options = BothRuns();
  options.skipRetired = c.skipRetired;
  const MessageBoxRecorder boxes;
  RecordingHost host(options);
  CkormilCommander commander;
  const CommandOutcome outcome = ExecuteCommand(host).Run(commander);
  ASSERT_TRUE(outcome.Succeeded()) << host.LogLines().join('\n').toStdString();

  ASSERT_TRUE(db.Database().Connect());
  TqorEngine& engine = db.Database().ConnectedEngine();
  const std::optional<CardFileMoney> card = RunReport::CardFileTotals(engine, c.skipRetired);
  const std::optional<MoneyTotals> after = RunReport::BalanceTotals(engine);
  ASSERT_TRUE(card && after);
  EXPECT_EQ(Figures(*after), Figures(c.taken));
  ASSERT_TRUE(outcome.report.balancesAfter);
  EXPECT_EQ(Figures(*outcome.report.balancesAfter), Figures(c.taken));
  // The card file's side by its own query, and as the command's report took
  // it from the reconciliation.
  ASSERT_TRUE(outcome.report.cardFile);
  for (const CardFileMoney* side : {&*card, &*outcome.report.cardFile}) {
    EXPECT_EQ(Figures(*side), Figures(c.taken));
    EXPECT_EQ(side->skipRetired, c.skipRetired);
    EXPECT_EQ(Figures(side->noObject), Figures(c.noObject));
    EXPECT_EQ(Figures(side->afterDisposal), Figures(c.afterDisposal));
    EXPECT_EQ(Figures(side->disposedObjects), Figures(c.disposedObjects));
  }

  // The report as people and programs read it, with these figures.
  const RunReport& report = outcome.report;
  const QStringList lines = report.Lines();
  SCOPED_TRACE(lines.join('\n').toStdString());
  EXPECT_EQ(RowOf(lines, "BASFSUM"), Cells("BASFSUM", c.taken.objects, c.taken.objects, c.taken.costKopecks,
                                           c.taken.sumTKopecks));
  EXPECT_EQ(RowOf(lines, "BF_S после переноса"), Cells("BF_S после переноса", c.taken.objects, c.taken.objects,
                                                       c.taken.costKopecks, c.taken.sumTKopecks));
  const std::vector<std::pair<QString, std::optional<LeftOutRecords>>> leftOut = {
      {"не переносится: записи объектов, которых нет в BASFUND", c.noObject},
      {"не переносится: записи после месяца выбытия", c.afterDisposal},
      {"не переносится: выбывшие объекты (не переносить выбывшие)", c.disposedObjects}};
  for (const auto& [caption, records] : leftOut) {
    if (records) {
      EXPECT_EQ(RowOf(lines, caption),
                Cells(caption, records->objects, records->records, records->costKopecks, records->sumTKopecks));
    } else {
      EXPECT_EQ(RowOf(lines, caption), std::nullopt);
    }
  }

  const QJsonObject money = QJsonDocument::fromJson(report.Json()).object()["money"].toObject();
  EXPECT_EQ(money["cardFile"].toObject()["objects"].toInteger(-1), c.taken.objects);
  EXPECT_EQ(money["cardFile"].toObject()["BalCostKopecks"].toInteger(-1), c.taken.costKopecks);
  EXPECT_EQ(money["balancesAfter"].toObject()["SumT_endKopecks"].toInteger(-1), c.taken.sumTKopecks);
  const QJsonObject left = money["leftOut"].toObject();
  EXPECT_EQ(left["skipRetired"].toBool(!c.skipRetired), c.skipRetired);
  const std::vector<std::pair<QString, std::optional<LeftOutRecords>>> keyed = {
      {"noObject", c.noObject}, {"afterDisposalMonth", c.afterDisposal}, {"disposedObjects", c.disposedObjects}};
  for (const auto& [key, records] : keyed) {
    SCOPED_TRACE(key.toStdString());
    if (!records) {
      EXPECT_TRUE(left[key].isNull());
      continue;
    }
    const QJsonObject figures = left[key].toObject();
    EXPECT_EQ(figures["records"].toInteger(-1), records->records);
    EXPECT_EQ(figures["objects"].toInteger(-1), records->objects);
    EXPECT_EQ(figures["BalCostKopecks"].toInteger(-1), records->costKopecks);
    EXPECT_EQ(figures["SumTKopecks"].toInteger(-1), records->sumTKopecks);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, MigratedMoneyTest,
                         ::testing::Combine(::testing::ValuesIn(kMigratedMoneyCases),
                                            ::testing::ValuesIn(AllTestEngines())),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" +
                                  EngineName(std::get<1>(test.param));
                         });

// Amounts of billions and below zero, as the report writes them: digits in
// groups of three, a decimal comma, the kopecks exact.
TEST(MoneyTextTest, RubleAmountsInTheRussianForm) {
  RunReport report;
  report.ran = report.money = true;
  CardFileMoney card;
  card.objects = 21852;
  card.costKopecks = 416072720269;
  card.sumTKopecks = -5;
  report.cardFile = card;
  report.balancesAfter = MoneyTotals{21852, 900719925474099, -123456789};
  const QString group = QLocale(QLocale::Russian).groupSeparator();
  const QStringList lines = report.Lines();
  SCOPED_TRACE(lines.join('\n').toStdString());
  EXPECT_EQ(RowOf(lines, "BASFSUM"), (QStringList{"BASFSUM", "21" + group + "852", "21" + group + "852",
                                                  "4" + group + "160" + group + "727" + group + "202,69", "-0,05"}));
  EXPECT_EQ(RowOf(lines, "BF_S после переноса"),
            (QStringList{"BF_S после переноса", "21" + group + "852", "21" + group + "852",
                         "9" + group + "007" + group + "199" + group + "254" + group + "740,99",
                         "-1" + group + "234" + group + "567,89"}));
  // A part that could not be read is a dash.
  EXPECT_EQ(RowOf(lines, "BF_S до переноса"), (QStringList{"BF_S до переноса", "—", "—", "—", "—"}));
}

// ---------------------------------------------------------------- the protocol's file

QStringList FileLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {"<unreadable>"};
  QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The file beside an SQLite database holds the protocol the host shows when
// the option keeps one, and the same lines when it does not, followed by
// the report.
TEST(ProtocolFileTest, HoldsTheProtocolWhateverTheOption) {
  for (const bool protocol : {true, false}) {
    SCOPED_TRACE(protocol ? "protocol kept" : "protocol not kept");
    TestDatabase db(TestEngineKind::Sqlite);
    REQUIRE_TEST_DATABASE(db);
    CreateFixture(db);
    TransferOptions options = BothRuns();
    options.protocol = protocol;
    const MessageBoxRecorder boxes;
    RecordingHost host(options);
    host.KeepProtocolFile(QString());
    CkormilCommander commander;
    const CommandOutcome outcome = ExecuteCommand(host).Run(commander);

    ASSERT_TRUE(outcome.Succeeded());
    const QFileInfo file(outcome.protocolFile);
    EXPECT_EQ(file.absolutePath(), QFileInfo(db.DatabaseName()).absolutePath());
    EXPECT_TRUE(file.fileName().contains(QRegularExpression("^" + QFileInfo(db.DatabaseName()).completeBaseName() +
                                                            "\\.migration-\\d{8}-\\d{6}\\.log$")))
        << file.fileName().toStdString();
    EXPECT_TRUE(outcome.protocolProblem.isEmpty());
    const QStringList lines = AsInTheWindow(FileLines(outcome.protocolFile));
    const QStringList written = lines.mid(0, lines.lastIndexOf("Отчет о переносе") - 1);
    EXPECT_EQ(lines.mid(written.size()), QStringList{""} + outcome.report.Lines());
    if (protocol) {
      EXPECT_EQ(written, host.LogLines());
    } else {
      EXPECT_TRUE(host.LogLines().isEmpty());
      EXPECT_TRUE(written.first().startsWith("**** Старт ")) << written.join('\n').toStdString();
      EXPECT_EQ(StepsOf(written).size(), 6U) << written.join('\n').toStdString();
      EXPECT_TRUE(written.contains("** Сальдо денежных средств - ok")) << written.join('\n').toStdString();
    }
  }
}

// The window keeps every command's protocol in its file, "Вести протокол"
// unticked as it is at the start: the memo stays empty, as it always has,
// and the file's name is shown under it. An SQLite database has it beside
// itself, a server in the user's data folder.
TEST(ProtocolFileTest, WindowKeepsItWithTheMemoEmpty) {
  for (const TestEngineKind kind : {TestEngineKind::Sqlite, TestEngineKind::Postgres}) {
    SCOPED_TRACE(EngineName(kind));
    TestDatabase db(kind);
    REQUIRE_TEST_DATABASE(db);
    CreateFixture(db);
    const UseDatabase use(&db.Database());
    const MessageBoxRecorder boxes;
    WindowActingAtStart form;
    form.CheckObjs->setChecked(true);
    ASSERT_FALSE(form.CheckLog->isChecked());
    form.ButtonDOClick();

    ASSERT_TRUE(form.LastCommand().Succeeded());
    EXPECT_TRUE(form.LogLines().isEmpty());
    const QString path = form.LastCommand().protocolFile;
    const QString folder = kind == TestEngineKind::Sqlite ? QFileInfo(db.DatabaseName()).absolutePath()
                                                          : ProtocolFile::DataFolder();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
    const QStringList lines = AsInTheWindow(FileLines(path));
    EXPECT_EQ(StepsOf(lines).size(), 6U) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("Отчет о переносе")) << lines.join('\n').toStdString();
    EXPECT_TRUE(form.LabelLogFile->toolTip().endsWith(QDir::toNativeSeparators(path)))
        << form.LabelLogFile->toolTip().toStdString();
  }
}

// A name that is taken is never written over: the next free one is used.
TEST(ProtocolFileTest, FreePathNeverTakesAFileThatIsThere) {
  QTemporaryDir dir;
  const QString database = dir.filePath("учет.db");
  const QDateTime at(QDate(2026, 12, 18), QTime(9, 5, 7));
  for (const char* name : {"учет.migration-20261218-090507.log", "учет.migration-20261218-090507-2.log"}) {
    QFile taken(dir.filePath(name));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  }
  EXPECT_EQ(ProtocolFile::FreePath(database, QString(), QString(), at),
            dir.filePath("учет.migration-20261218-090507-3.log"));
  // A server's protocol is named after the database and its server, as the
  // window's title names them, in the folder given.
  EXPECT_EQ(ProtocolFile::FreePath(QString(), "учет на 127.0.0.1:5432", dir.path(), at),
            dir.filePath("учет_на_127.0.0.1_5432.migration-20261218-090507.log"));
}

// ---------------------------------------------------------------- the batch run

int SqliteCount(const QString& path, const QString& table) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int count = -1;
  const std::string sql = "SELECT count(*) FROM " + table.toStdString();
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
    count = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return count;
}

// --report writes the report as JSON, --log-file names the protocol's file,
// which holds what standard output does with --log: the protocol, then the
// report.
TEST(BatchReportTest, ReportFileAndProtocolFileAreWhereNamed) {
  QTemporaryDir dir;
  const QString database = dir.filePath("demo.db");
  DemoDatabase::Write(database, DemoOptions{1, 20, 1, false});
  const QString reportFile = dir.filePath("report.json");
  const QString logFile = dir.filePath("logs/run.log");
  ASSERT_TRUE(QDir(dir.path()).mkpath("logs"));

  const ProgramRun run = RunProgram({"--database", database, "--batch", "--reference", "--cardfile", "--log",
                                     "--no-backup", "--report", reportFile, "--log-file", logFile});

  ASSERT_EQ(run.exitCode, 0) << run.Streams().toStdString();
  EXPECT_TRUE(run.err.split('\n').contains("kormil: протокол: " + QDir::toNativeSeparators(logFile)))
      << run.Streams().toStdString();
  EXPECT_EQ(FileLines(logFile), run.out.split('\n').mid(0, run.out.count('\n')));
  // No file of its own beside the database.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"demo.db", "report.json"}));

  QFile file(reportFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QJsonParseError error;
  const QJsonObject report = QJsonDocument::fromJson(file.readAll(), &error).object();
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  EXPECT_TRUE(report["ran"].toBool());
  EXPECT_TRUE(report["succeeded"].toBool());
  const QJsonArray tables = report["tables"].toArray();
  ASSERT_EQ(tables.size(), 5);
  for (const QJsonValue& value : tables) {
    const QJsonObject table = value.toObject();
    const QString name = table["table"].toString();
    SCOPED_TRACE(name.toStdString());
    const int rows = SqliteCount(database, name);
    EXPECT_GT(rows, 0);
    EXPECT_EQ(table["before"].toInteger(-1), 0);
    EXPECT_EQ(table["added"].toInteger(-1), rows);
    EXPECT_EQ(table["after"].toInteger(-1), rows);
    EXPECT_EQ(table["deleted"].toInteger(-1), 0);
    EXPECT_EQ(table["rejected"].toInteger(-1), 0);
  }
  EXPECT_EQ(report["steps"].toArray().size(), 6);
  const QJsonObject money = report["money"].toObject();
  EXPECT_EQ(money["cardFile"].toObject()["BalCost"].toDouble(), money["balancesAfter"].toObject()["Cost_end"].toDouble());

  // What a reader of the file needs besides: where, by which version, the
  // reconciliation's verdict, and the files beside it.
  EXPECT_EQ(report["database"].toString(), "SQLite " + database);
  EXPECT_EQ("kormil " + report["version"].toString() + "\n", RunProgram({"--version"}).out);
  EXPECT_TRUE(report["backup"].isNull());
  EXPECT_EQ(report["protocol"].toString(), logFile);
  const QJsonObject reconciliation = report["reconciliation"].toObject();
  EXPECT_TRUE(reconciliation["allHold"].toBool());
  EXPECT_EQ(reconciliation["failingItems"].toInteger(-1), 0);
  const QJsonArray checks = reconciliation["checks"].toArray();
  ASSERT_EQ(checks.size(), 7);
  for (const QJsonValue& check : checks) {
    EXPECT_GT(check["holds"].toInteger(-1), 0) << check["check"].toString().toStdString();
    EXPECT_EQ(check["fails"].toInteger(-1), 0) << check["check"].toString().toStdString();
  }
}

// The database a report names never carries a password.
TEST(BatchReportTest, NamesTheDatabaseWithoutItsPassword) {
  QTemporaryDir dir;
  const QString database = dir.filePath("demo.db");
  DemoDatabase::Write(database, DemoOptions{1, 20, 1, false});
  const QString reportFile = dir.filePath("report.json");
  const ProgramRun run =
      RunProgram({"--database", "odbc:DRIVER=SQLite3;Database=" + database + ";PWD=secret-word", "--batch",
                  "--reference", "--report", reportFile});
  ASSERT_EQ(run.exitCode, 0) << run.Streams().toStdString();
  QFile file(reportFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_FALSE(text.contains("secret-word"));
  const QJsonObject report = QJsonDocument::fromJson(text).object();
  EXPECT_TRUE(report["database"].toString().startsWith("ODBC DRIVER=SQLite3;Database=" + database))
      << report["database"].toString().toStdString();
  // Only the reference books ran: three checks.
  EXPECT_EQ(report["reconciliation"].toObject()["checks"].toArray().size(), 3);
  // The SQLite driver's file is copied, and its protocol kept, beside it, as
  // the embedded engine's; the copy holds the database as it was.
  const QString backup = report["backup"].toString();
  EXPECT_TRUE(QFileInfo(backup).fileName().startsWith("demo.before-migration-")) << backup.toStdString();
  EXPECT_EQ(QFileInfo(backup).absolutePath(), QFileInfo(database).absolutePath());
  EXPECT_EQ(SqliteCount(backup, "BASFUND"), SqliteCount(database, "BASFUND"));
  EXPECT_EQ(SqliteCount(backup, "BF_O"), 0);
  EXPECT_GT(SqliteCount(database, "BF_O"), 0);
  const QString protocol = report["protocol"].toString();
  EXPECT_TRUE(QFileInfo(protocol).fileName().startsWith("demo.migration-")) << protocol.toStdString();
  EXPECT_EQ(QFileInfo(protocol).absolutePath(), QFileInfo(database).absolutePath());
}

// Through a data source name the program knows no file: it says why it
// made no copy, in the protocol, and keeps the protocol in its data folder.
TEST(BatchReportTest, ThroughADataSourceNameSaysWhyThereIsNoCopy) {
  QTemporaryDir dir;
  const QString database = dir.filePath("demo.db");
  DemoDatabase::Write(database, DemoOptions{1, 20, 1, false});
  QFile ini(dir.filePath("odbc.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(("[kormil-demo]\nDriver=SQLite3\nDatabase=" + database + "\n").toUtf8());
  ini.close();
  QProcessEnvironment environment;
  environment.insert("ODBCINI", ini.fileName());
  environment.insert("XDG_DATA_HOME", dir.filePath("data"));
  environment.insert("HOME", dir.path());
  // The SQLite ODBC driver leaves the attributes it read for a data source
  // name unreleased, and the driver manager unloads it before the program
  // ends: under the leak checker the program's exit code would be the
  // driver's, so leaks are not looked for in this one run.
  if (const QString asan = qEnvironmentVariable("ASAN_OPTIONS"); !asan.isEmpty())
    environment.insert("ASAN_OPTIONS", asan + ":detect_leaks=0");

  const ProgramRun run =
      RunProgram({"--database", "odbc:DSN=kormil-demo;Timeout=1000", "--batch", "--reference", "--log"}, environment);

  ASSERT_EQ(run.exitCode, 0) << run.Streams().toStdString();
  EXPECT_TRUE(run.out.split('\n').contains(
      "Резервная копия не сделана: через источник данных ODBC программа не знает файла базы данных (его знает "
      "только строка подключения драйвера SQLite), копию делают средствами самой базы данных"))
      << run.Streams().toStdString();
  EXPECT_EQ(QDir(dir.path()).entryList({"*.before-migration-*"}, QDir::Files), QStringList{});
}

}  // namespace
