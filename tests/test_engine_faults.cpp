// One call of the engine failing under the whole Execute command, in the
// test's own process, on every engine: a save refused, a save's commit or
// the command's commit refused, a lock held too long, the connection lost.
// Each case runs the command on the small fixture through an engine that
// fails that call as the real one would (FaultyEngine), and sees that
//   - the new tables hold either all their transfer saved or what they held
//     before, as the mode promises: table by table the tables saved before
//     the failure stay, in one transaction and in a dry run none does;
//   - the command breaks off at the failed step (stop on error), and the
//     failure's reason reaches the user;
//   - the advice for a repeat names exactly the tables left written, and
//     there is none where nothing was left.
#include "tests/FaultyEngine.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/RecordingHost.h"
#include "tests/SmallFixture.h"
#include "tests/TableSnapshot.h"
#include "tests/TestDatabases.h"
#include "transfer/ExecuteCommand.h"
#include "transfer/Kormilc2.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Call = FaultyEngine::Call;
using Failure = FaultyEngine::Failure;

enum class Mode { TableByTable, Atomic, DryRun };

struct FaultCase {
  const char* name;
  FaultyEngine::Fault fault;
  Mode mode;
  // The transfers whose results the command leaves in the new tables, as
  // SmallFixture's parts name them; every other part holds what it held.
  std::vector<std::string> kept;
  // The step the command breaks off at; none: every step succeeded.
  std::optional<TransferStep> failedStep;
};

const FaultCase kCases[] = {
    {"SaveRefusedTableByTable", {Call::Store, 1, Failure::Statement, "BF_W"}, Mode::TableByTable,
     {"BF_O", "BF_Norm i", "BF_Norm c"}, TransferStep::Locations},
    {"SaveRefusedInOneTransaction", {Call::Store, 1, Failure::Statement, "BF_W"}, Mode::Atomic, {},
     TransferStep::Locations},
    {"FirstSaveBusy", {Call::Store, 1, Failure::Busy, "BF_O"}, Mode::TableByTable, {}, TransferStep::Objects},
    // The last save is written whole and then undone by its commit.
    {"CommitOfTheLastSaveRefused", {Call::Commit, 1, Failure::Statement, "BF_S"}, Mode::TableByTable,
     {"BF_O", "BF_Norm i", "BF_Norm c", "BF_W", "BF_H"}, TransferStep::Balances},
    {"CommitOfTheCommandRefused", {Call::Commit, 1, Failure::Statement, ""}, Mode::Atomic, {}, std::nullopt},
    {"ConnectionLostAtTheCommandsCommit", {Call::Commit, 1, Failure::ConnectionLost, ""}, Mode::Atomic, {},
     std::nullopt},
    // Lost while the card file's first target is read: the reference books
    // are saved already.
    {"ConnectionLostTableByTable", {Call::Select, 2, Failure::ConnectionLost, "BF_W"}, Mode::TableByTable,
     {"BF_O", "BF_Norm i", "BF_Norm c"}, TransferStep::Locations},
    {"ConnectionLostInADryRun", {Call::Store, 1, Failure::ConnectionLost, "BF_H"}, Mode::DryRun, {},
     TransferStep::NormHistory},
};

const TransferStep kSteps[] = {TransferStep::Objects,   TransferStep::Norms,       TransferStep::Classification,
                               TransferStep::Locations, TransferStep::NormHistory, TransferStep::Balances};

// The lamps of a command that breaks off at a failed step: every step before
// it succeeded, none after it ran.
std::vector<std::pair<TransferStep, StepLamp>> LampsUpTo(std::optional<TransferStep> failed) {
  std::vector<std::pair<TransferStep, StepLamp>> lamps;
  for (const TransferStep step : kSteps) {
    lamps.emplace_back(step, step == failed ? StepLamp::Failed : StepLamp::Succeeded);
    if (step == failed) break;
  }
  return lamps;
}

// The new tables the advice names: those of the parts kept, in the order
// the command saves them.
QStringList TablesOf(const std::vector<std::string>& parts) {
  QStringList tables;
  for (const std::string& part : parts) {
    const QString table = QString::fromStdString(part).section(QLatin1Char(' '), 0, 0);
    if (!tables.contains(table)) tables << table;
  }
  return tables;
}

QStringList AdvisedTables(const QString& advice) {
  static const QRegularExpression named(QStringLiteral("в новые таблицы (.+) уже записано"));
  const QRegularExpressionMatch match = named.match(advice);
  return match.hasMatch() ? match.captured(1).split(QStringLiteral(", ")) : QStringList();
}

std::string Shown(const QStringList& lines) { return lines.join(QLatin1Char('\n')).toStdString(); }

class EngineFaultTest : public ::testing::TestWithParam<std::tuple<TestEngineKind, FaultCase>> {};

TEST_P(EngineFaultTest, UndoesBreaksOffAndAdvisesAsTheModePromises) {
  const auto& [kind, faultCase] = GetParam();
  TestDatabase db(kind);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  const TableSnapshot oldTables = TakeSnapshot(db, EarlierReleaseTables());
  const std::map<std::string, QStringList> before = Parts(db);
  auto faulty = std::make_unique<FaultyEngine>(db.NewEngine());
  FaultyEngine& engine = *faulty;
  db.Database().SetEngine(std::move(faulty));
  engine.Connect();
  engine.Arm(faultCase.fault);
  TransferOptions options;
  options.reference = true;
  options.cardFile = true;
  options.protocol = true;
  options.atomic = faultCase.mode == Mode::Atomic;
  options.dryRun = faultCase.mode == Mode::DryRun;
  const MessageBoxRecorder boxes;
  RecordingHost host(options);
  CkormilCommander commander;

  const CommandOutcome outcome = ExecuteCommand(host).Run(commander);

  const QStringList log = host.LogLines();
  ASSERT_EQ(engine.Struck(), 1) << Shown(engine.Journal());
  EXPECT_TRUE(outcome.ran);
  EXPECT_FALSE(outcome.broken) << Shown(log);
  EXPECT_NE(outcome.error, teNoError);
  // Undo: each part complete or as it was; the old tables untouched.
  const std::map<std::string, QStringList>& complete = CompleteResult(kind);
  const std::map<std::string, QStringList> parts = Parts(db);
  for (const char* part : kParts) {
    const bool kept = std::find(faultCase.kept.begin(), faultCase.kept.end(), part) != faultCase.kept.end();
    EXPECT_EQ(parts.at(part), kept ? complete.at(part) : before.at(part))
        << part << (kept ? " complete" : " as before") << ":\n" << Shown(parts.at(part));
  }
  EXPECT_EQ(TakeSnapshot(db, EarlierReleaseTables()), oldTables);
  // Break-off: the failed step is the last one run, and the user is told
  // why, among the reasons of the command or in its boxes.
  EXPECT_EQ(host.lamps, LampsUpTo(faultCase.failedStep)) << Shown(log);
  const QStringList told = db.Database().FailureNotes() + boxes.Messages();
  EXPECT_TRUE(told.join(QLatin1Char('\n')).contains(FaultyEngine::Reason(faultCase.fault.failure))) << Shown(told);
  if (faultCase.mode != Mode::TableByTable) {
    const QString ending = faultCase.mode == Mode::DryRun ? QStringLiteral("*** Проверка без записи нашла ошибки")
                                                          : QStringLiteral("*** Перенос не удался");
    EXPECT_TRUE(log.value(log.size() - 1).startsWith(ending)) << Shown(log);
    // A connection lost before the end is told as such; one lost at the
    // commit itself, by the commit's failure.
    const bool lostBefore = faultCase.fault.failure == Failure::ConnectionLost && faultCase.fault.call != Call::Commit;
    EXPECT_EQ(log.value(log.size() - 1).contains(QStringLiteral("вместе с соединением")), lostBefore) << Shown(log);
  }
  // The repeat advice: the tables left written, exactly, or none.
  EXPECT_EQ(AdvisedTables(outcome.repeatAdvice), TablesOf(faultCase.kept)) << outcome.repeatAdvice.toStdString();
  EXPECT_EQ(outcome.repeatAdvice.isEmpty(), faultCase.kept.empty()) << outcome.repeatAdvice.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineFaultTest,
                         ::testing::Combine(::testing::ValuesIn(AllTestEngines()), ::testing::ValuesIn(kCases)),
                         [](const auto& param) {
                           return EngineName(std::get<0>(param.param)) + "_" + std::get<1>(param.param).name;
                         });

}  // namespace
