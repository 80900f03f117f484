// The card records read once for the three card-file transfers: each
// transfer's query, served from that read, gives the table its own query
// gives (columns, types, cells, order), on every engine; a join that could
// give a record twice is not shared.
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorField.h"
#include "data/qor/TqorTable.h"
#include "schema/DemoDatabase.h"
#include "schema/SchemaSql.h"
#include "tests/FaultyEngine.h"
#include "tests/RecordingHost.h"
#include "tests/TestDatabases.h"
#include "transfer/ExecuteCommand.h"
#include "transfer/Kormilc2.h"
#include "transfer/StepSchema.h"
#include "transfer/cardfile/CardFileRead.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const TransferStep kCardSteps[] = {TransferStep::Locations, TransferStep::NormHistory, TransferStep::Balances};

// Everything a transfer sees of its source: the columns with their types,
// then every row in the table's order, as the cells' text forms.
std::vector<std::string> Seen(TqorDatabase& database, TransferStep step) {
  const StepSchema& schema = StepSchemaOf(step);
  QString sql;
  EXPECT_TRUE(schema.sourceSql(nullptr, sql));
  TqorTable table(&database);
  table.SetSQL(sql);
  table.SetIndexFieldNames(schema.sourceOrder);
  table.Open();
  std::vector<std::string> seen;
  std::string columns;
  for (int i = 0; i < table.FieldCount(); ++i)
    columns += table.Fields(i).FieldName().toStdString() + ":" + std::to_string(int(table.Fields(i).DataType())) + " ";
  seen.push_back(columns);
  for (table.First(); !table.Eof(); table.Next()) {
    std::string row;
    for (int i = 0; i < table.FieldCount(); ++i)
      row += (table.Fields(i).IsNull() ? std::string("<null>") : table.Fields(i).AsString().toStdString()) + "|";
    seen.push_back(row);
  }
  return seen;
}

class CardFileReadTest : public ::testing::TestWithParam<TestEngineKind> {
 protected:
  void FillDemo(TestDatabase& db) {
    const QString demo = dir_.filePath("demo.db");
    if (!QFileInfo::exists(demo)) DemoDatabase::Write(demo, DemoOptions{3, 40, 2, false});
    db.CreateLayouts();
    db.CopyTablesFrom(demo, SchemaTables(SchemaLayout::EarlierRelease));
  }
  QTemporaryDir dir_;
};

std::string EngineCaseName(const ::testing::TestParamInfo<TestEngineKind>& param) { return EngineName(param.param); }

TEST_P(CardFileReadTest, ServesEachTransferTheTableItsOwnQueryGives) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  FillDemo(db);
  std::vector<std::vector<std::string>> own;
  for (const TransferStep step : kCardSteps) own.push_back(Seen(db.Database(), step));
  ASSERT_GT(own.back().size(), 100u);

  const CardFileRead read(db.Database());
  EXPECT_EQ(read.QueriesServed(), 3);
  for (size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ(Seen(db.Database(), kCardSteps[i]), own[i]) << "step " << i;
    EXPECT_EQ(read.Served(), static_cast<int>(i) + 1);
  }
}

// Norm codes INFONA does not keep unique could join a record to two norms:
// the norm history's query then runs on its own, the other two are shared.
TEST_P(CardFileReadTest, LeavesTheNormHistoryAloneWhereNormCodesAreNotKeyed) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  FillDemo(db);
  db.ExecAll({"CREATE TABLE INFONA_COPY AS SELECT * FROM INFONA", "DROP TABLE INFONA",
              "CREATE TABLE INFONA AS SELECT * FROM INFONA_COPY",
              "INSERT INTO INFONA SELECT * FROM INFONA_COPY WHERE NACode IN (SELECT MIN(NACode) FROM INFONA_COPY)"});
  const std::vector<std::string> normHistory = Seen(db.Database(), TransferStep::NormHistory);
  const CardFileRead read(db.Database());
  EXPECT_EQ(read.QueriesServed(), 2);
  EXPECT_EQ(Seen(db.Database(), TransferStep::NormHistory), normHistory);
  EXPECT_EQ(read.Served(), 0);
}

// A column only one transfer reads is missing: that transfer's query runs
// on its own (and fails there), the others are still read once.
TEST_P(CardFileReadTest, LeavesOutATransferWhoseColumnIsMissing) {
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  FillDemo(db);
  db.Exec("ALTER TABLE BASFSUM DROP COLUMN Fioid");
  const CardFileRead read(db.Database());
  EXPECT_EQ(read.QueriesServed(), 2);
}

// The card-file run of the command reads the card file once: none of the
// three transfers' own queries reaches the engine, and the run succeeds. A
// shared read the database refuses leaves each transfer to its own query,
// and the run, in one transaction, succeeds all the same.
TEST_P(CardFileReadTest, TheCommandsCardFileRunReadsTheCardFileOnceOrEachQueryOnItsOwn) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "shared read refused" : "shared read");
    TestDatabase db(GetParam());
    REQUIRE_TEST_DATABASE(db);
    FillDemo(db);
    auto faulty = std::make_unique<FaultyEngine>(db.NewEngine());
    FaultyEngine& engine = *faulty;
    db.Database().SetEngine(std::move(faulty));
    engine.Connect();
    // The first query naming INFONA is the shared read.
    if (refused) engine.Arm({FaultyEngine::Call::Select, 1, FaultyEngine::Failure::Statement, "INFONA"});
    TransferOptions options;
    options.cardFile = true;
    // In one transaction, which the refused read must leave going.
    options.atomic = refused;
    RecordingHost host(options);
    CkormilCommander commander;
    const CommandOutcome outcome = ExecuteCommand(host).Run(commander);
    ASSERT_TRUE(outcome.Succeeded()) << host.LogLines().join('\n').toStdString();
    EXPECT_TRUE(outcome.reconciliation.AllHold());
    EXPECT_EQ(engine.Struck(), refused ? 1 : 0);
    EXPECT_GT(db.Rows("SELECT count(*) FROM BF_S").value(0).toInt(), 100);
    QStringList own;
    for (const TransferStep step : kCardSteps) {
      QString sql;
      ASSERT_TRUE(StepSchemaOf(step).sourceSql(nullptr, sql));
      own << (QStringLiteral("Select ") + sql).simplified();
    }
    // The shared read is the one query that selects the three transfers' columns.
    int ownRun = 0, sharedReads = 0;
    for (const QString& call : engine.Journal()) {
      ownRun += own.contains(call.simplified());
      sharedReads += call.startsWith("Select ") && call.contains("B.OwnNum") && call.contains("I.SCipher") &&
                     call.contains("CostStart");
    }
    EXPECT_EQ(ownRun, refused ? 3 : 0);
    EXPECT_EQ(sharedReads, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, CardFileReadTest, ::testing::ValuesIn(AllTestEngines()), EngineCaseName);

}  // namespace
