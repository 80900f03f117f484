// The transfers as a host sees them, without any window: the passes it is
// told of, each with its rows, each counted from nothing to its end, and
// the lamps of the steps in their order.
#include "app/ConsoleHost.h"
#include "tests/SmallFixture.h"
#include "tests/TestDatabases.h"
#include "transfer/Kormilc2.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// A console host that writes nothing and keeps what it was told.
class RecordingHost : public ConsoleHost {
 public:
  explicit RecordingHost(const TransferOptions& options) : ConsoleHost(options, nullptr) {}

  struct Pass {
    int rows;  // what the pass was to do
    int done;  // what it counted
  };
  std::vector<Pass> passes;
  std::vector<std::pair<TransferStep, StepLamp>> lamps;

  void SetProgressMax(int rows) override { passes.push_back({rows, 0}); }
  void AddProgress(int rows) override {
    ASSERT_FALSE(passes.empty()) << "progress before any pass began";
    passes.back().done += rows;
  }
  void ShowStepLamp(TransferStep step, StepLamp lamp) override { lamps.emplace_back(step, lamp); }
};

int Count(TestDatabase& db, const char* table) {
  return db.Rows(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))).value(0).toInt();
}

TEST(TransferHostTest, EveryPassIsAnnouncedWithItsRowsAndCountedFromNothing) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  TransferOptions options;
  options.cardFile = true;
  options.protocol = true;
  RecordingHost host(options);
  CkormilCommander commander;

  ASSERT_TRUE(commander.TransferCardFile(host)) << host.LogLines().join('\n').toStdString();

  const int records = Count(db, "BASFSUM");
  const int periods = Count(db, "BF_W"), normPeriods = Count(db, "BF_H"), balances = Count(db, "BF_S");
  // Balances: a row per record kept (the disposal month's records too), then
  // the same rows chained and merged; the fixture has no month twice.
  const std::vector<std::pair<int, int>> expected = {{records, records}, {periods, periods},
                                                     {records, records}, {normPeriods, normPeriods},
                                                     {records, records}, {balances, balances},
                                                     {balances, balances}};
  std::vector<std::pair<int, int>> passes;
  for (const RecordingHost::Pass& pass : host.passes) passes.emplace_back(pass.rows, pass.done);
  EXPECT_EQ(passes, expected);
  EXPECT_EQ(host.lamps, (std::vector<std::pair<TransferStep, StepLamp>>{
                            {TransferStep::Locations, StepLamp::Succeeded},
                            {TransferStep::NormHistory, StepLamp::Succeeded},
                            {TransferStep::Balances, StepLamp::Succeeded}}));
  EXPECT_TRUE(host.LogLines().contains(QStringLiteral("** Сальдо денежных средств - ok")));
}

}  // namespace
