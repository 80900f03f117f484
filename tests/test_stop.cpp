// A command the user stops, in the test's own process, on every engine:
//   - the dataset layer breaks off a load, a sort and a save when its stop
//     check says so (TqorErrorKind::Stopped), saves nothing of a stopped
//     save and leaves the engine able to go on, inside the command's
//     transaction too;
//   - the Execute command stopped inside a save, inside a load or before its
//     first write: its outcome says it was stopped, the step under way saved
//     nothing and its lamp is red, the steps after it never ran, the tables
//     saved before it are whole (none in one transaction), the protocol ends
//     with the stop's line, and the box says what was undone and kept.
#include "data/qor/TqorError.h"
#include "data/qor/TqorTable.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/RecordingHost.h"
#include "tests/SmallFixture.h"
#include "tests/TestDatabases.h"
#include "transfer/ExecuteCommand.h"
#include "transfer/Kormilc2.h"

#include <QLocale>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

std::string Shown(const QStringList& lines) { return lines.join(QLatin1Char('\n')).toStdString(); }

// ---------------------------------------------------------------- the dataset layer

// More rows than the progress counts between two looks at the stop check.
constexpr int kRows = 10000;

// The kind of failure a call gives, none when it succeeds.
template <typename Call>
std::optional<TqorErrorKind> KindOf(Call&& call) {
  try {
    call();
    return std::nullopt;
  } catch (const TqorError& error) {
    return error.Kind();
  }
}

class StoppedDatasetTest : public ::testing::TestWithParam<std::tuple<TestEngineKind, bool>> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(std::get<0>(GetParam()));
    REQUIRE_TEST_DATABASE(*db_);
    db_->ExecAll({"CREATE TABLE items (ID INTEGER PRIMARY KEY, Name VARCHAR)",
                  QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                 "INSERT INTO items SELECT i, 'x' || i FROM n")
                      .arg(kRows)});
    engine_ = db_->Database().Engine();
    ASSERT_NE(engine_, nullptr);
    if (InCommand()) engine_->BeginCommand();
  }
  void TearDown() override {
    if (engine_ != nullptr) engine_->Progress().SetStopCheck(nullptr);
  }

  bool InCommand() const { return std::get<1>(GetParam()); }
  // Stops the command from the first look at the stop check on.
  void StopNow() {
    engine_->Progress().SetStopCheck([] { return true; });
  }
  void GoOn() { engine_->Progress().SetStopCheck(nullptr); }
  // The rows saved, as the engine's own connection (and transaction) sees them.
  QString Count() {
    TqorTable count;
    count.SetSQL("SELECT COUNT(*) AS n FROM items");
    count.Open();
    return count.FieldByName("n").AsString();
  }
  // What the engine keeps once the command's transaction, if any, ends.
  void EndCommand() {
    if (InCommand()) engine_->EndCommand(true);
  }

  std::unique_ptr<TestDatabase> db_;
  TqorEngine* engine_ = nullptr;
  TqorTable table_;
};

TEST_P(StoppedDatasetTest, AStoppedLoadThrowsAndTheEngineGoesOn) {
  table_.SetSQL("SELECT * FROM items");
  StopNow();
  EXPECT_EQ(KindOf([&] { table_.Open(); }), TqorErrorKind::Stopped);
  GoOn();
  EXPECT_FALSE(engine_->CommandLost());
  table_.Close();
  table_.Open();
  EXPECT_EQ(table_.RecordCount(), kRows);
  // The command's transaction still takes a save and keeps it.
  table_.SetUpdateTableName("items");
  table_.SetKeyFieldName("ID");
  table_.Append();
  table_.FieldByName("ID").SetAsString(QString::number(kRows + 1));
  table_.Post();
  table_.ApplyUpdates();
  EndCommand();
  EXPECT_EQ(Count(), QString::number(kRows + 1));
}

TEST_P(StoppedDatasetTest, AStoppedSaveStoresNothingAndCanBeSavedAgain) {
  table_.SetSQL("SELECT * FROM items WHERE ID = 0");
  table_.Open();
  table_.SetUpdateTableName("items");
  table_.SetKeyFieldName("ID");
  for (int id = kRows + 1; id <= 2 * kRows; ++id) {
    table_.Append();
    table_.FieldByName("ID").SetAsString(QString::number(id));
    table_.FieldByName("Name").SetAsString(QStringLiteral("новая"));
    table_.Post();
  }
  StopNow();
  EXPECT_EQ(KindOf([&] { table_.ApplyUpdates(); }), TqorErrorKind::Stopped);
  GoOn();
  EXPECT_FALSE(engine_->CommandLost());
  EXPECT_EQ(Count(), QString::number(kRows));
  EXPECT_TRUE(table_.UpdatesPending());
  table_.ApplyUpdates();
  EndCommand();
  EXPECT_EQ(Count(), QString::number(2 * kRows));
}

INSTANTIATE_TEST_SUITE_P(Engines, StoppedDatasetTest,
                         ::testing::Combine(::testing::ValuesIn(AllTestEngines()), ::testing::Bool()),
                         [](const auto& param) {
                           return EngineName(std::get<0>(param.param)) +
                                  (std::get<1>(param.param) ? "_InCommand" : "_Alone");
                         });

// A sort stopped halfway leaves the table's order as it was and still due:
// the next walk sorts it whole.
TEST(StoppedSortTest, LeavesTheSortDue) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  db.ExecAll({"CREATE TABLE items (ID INTEGER PRIMARY KEY, Name VARCHAR)",
              QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                             "INSERT INTO items SELECT i, printf('%07d', (i * 7919) % %1) FROM n")
                  .arg(kRows)});
  QorProgress& progress = db.Database().Engine()->Progress();
  bool sorting = false;
  progress.SetSortListener([&](bool begins, uint64_t) { sorting = begins; });
  progress.SetStopCheck([&] { return sorting; });  // only the sort is stopped
  TqorTable table;
  table.SetSQL("SELECT * FROM items ORDER BY ID");
  table.Open();
  table.SetIndexFieldNames("Name");
  EXPECT_EQ(KindOf([&] { table.First(); }), TqorErrorKind::Stopped);
  progress.SetStopCheck(nullptr);
  table.First();
  QString previous;
  int rows = 0;
  for (; !table.Eof(); table.Next(), ++rows) {
    const QString name = table.FieldByName("Name").AsString();
    EXPECT_LE(previous, name);
    previous = name;
  }
  EXPECT_EQ(rows, kRows);
  progress.SetSortListener(nullptr);
}

// ---------------------------------------------------------------- the command

enum class Mode { TableByTable, Atomic, DryRun };

// When the user stops the command.
enum class StopAt {
  Start,   // as its transfers begin, before anything is written
  Load,    // as the target of the step is loaded
  Save,    // inside the save of the step, after the engine began it
};

struct StopCase {
  const char* name;
  StopAt at;
  TransferStep step;
  Mode mode;
  // The parts the command leaves in the new tables (SmallFixture's); every
  // other part holds what it held.
  std::vector<std::string> kept;
  // What the box says became of the tables.
  const char* told;
};

const StopCase kStops[] = {
    {"BeforeAnyWrite", StopAt::Start, TransferStep::Objects, Mode::TableByTable, {}, "В базе данных ничего не изменено."},
    {"InsideTheSaveOfLocations", StopAt::Save, TransferStep::Locations, Mode::TableByTable,
     {"BF_O", "BF_Norm i", "BF_Norm c"}, "Таблица BF_W, которая переносилась, осталась как была."},
    {"InsideTheSaveOfLocationsInOneTransaction", StopAt::Save, TransferStep::Locations, Mode::Atomic, {},
     "Все изменения переноса отменены, база данных осталась как была."},
    {"WhileTheNormsLoad", StopAt::Load, TransferStep::Norms, Mode::TableByTable, {"BF_O"},
     "Таблица BF_Norm, которая переносилась, осталась как была."},
    {"WhileTheNormsLoadInOneTransaction", StopAt::Load, TransferStep::Norms, Mode::Atomic, {},
     "Все изменения переноса отменены, база данных осталась как была."},
    {"InsideTheSaveOfTheBalancesInADryRun", StopAt::Save, TransferStep::Balances, Mode::DryRun, {},
     "Проверка без записи не закончена. База данных не изменена."},
};

const TransferStep kSteps[] = {TransferStep::Objects,   TransferStep::Norms,       TransferStep::Classification,
                               TransferStep::Locations, TransferStep::NormHistory, TransferStep::Balances};

// Asks the command to stop, as the window's user would, at the case's moment.
class StoppingHost : public RecordingHost {
 public:
  StoppingHost(const TransferOptions& chosen, StopAt at, TransferStep step)
      : RecordingHost(chosen), at_(at), step_(step) {}

  void CommandStarted() override {
    if (at_ == StopAt::Start) RequestStop();
  }
  void BeginPhase(ProgressPhase phase, TransferStep step, const QString& table) override {
    RecordingHost::BeginPhase(phase, step, table);
    saving_ = phase == ProgressPhase::Saving && step == step_;
    if (at_ == StopAt::Load && phase == ProgressPhase::Loading && step == step_ && !table.isEmpty()) RequestStop();
  }
  // Told first when the engine has begun the save, inside its transaction.
  void PhaseProgress(uint64_t rows, uint64_t total) override {
    RecordingHost::PhaseProgress(rows, total);
    if (at_ == StopAt::Save && saving_) RequestStop();
  }

 private:
  StopAt at_;
  TransferStep step_;
  bool saving_ = false;
};

// The lamps of a command stopped in a step: those before it green, its own
// red, none after it; none at all for a stop before the first step.
std::vector<std::pair<TransferStep, StepLamp>> LampsOf(const StopCase& stop) {
  std::vector<std::pair<TransferStep, StepLamp>> lamps;
  if (stop.at == StopAt::Start) return lamps;
  for (const TransferStep step : kSteps) {
    lamps.emplace_back(step, step == stop.step ? StepLamp::Failed : StepLamp::Succeeded);
    if (step == stop.step) break;
  }
  return lamps;
}

class StoppedCommandTest : public ::testing::TestWithParam<std::tuple<TestEngineKind, StopCase>> {};

TEST_P(StoppedCommandTest, UndoesTheStepUnderWayAndSaysWhatWasKept) {
  const auto& [kind, stop] = GetParam();
  TestDatabase db(kind);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  const std::map<std::string, QStringList> before = Parts(db);
  TransferOptions options;
  options.reference = true;
  options.cardFile = true;
  options.protocol = true;
  options.atomic = stop.mode == Mode::Atomic;
  options.dryRun = stop.mode == Mode::DryRun;
  const MessageBoxRecorder boxes;
  StoppingHost host(options, stop.at, stop.step);
  CkormilCommander commander;

  const CommandOutcome outcome = ExecuteCommand(host).Run(commander);

  const QStringList log = host.LogLines();
  EXPECT_TRUE(outcome.stopped) << Shown(log);
  EXPECT_EQ(outcome.error, teStopped);
  EXPECT_FALSE(outcome.broken);
  EXPECT_TRUE(outcome.report.stopped);
  EXPECT_TRUE(log.value(log.size() - 1).startsWith(QStringLiteral("*** Перенос прерван пользователем ")))
      << Shown(log);
  EXPECT_EQ(host.lamps, LampsOf(stop)) << Shown(log);
  // Nothing failed: no reason is kept, no record is rejected.
  EXPECT_TRUE(outcome.failureReasons.isEmpty()) << Shown(outcome.failureReasons);
  EXPECT_FALSE(log.join('\n').contains(QStringLiteral("ошибка переноса"))) << Shown(log);
  EXPECT_FALSE(log.join('\n').contains(QStringLiteral("возникла ошибка"))) << Shown(log);
  const std::map<std::string, QStringList>& complete = CompleteResult(kind);
  const std::map<std::string, QStringList> parts = Parts(db);
  for (const char* part : kParts) {
    const bool kept = std::find(stop.kept.begin(), stop.kept.end(), part) != stop.kept.end();
    EXPECT_EQ(parts.at(part), kept ? complete.at(part) : before.at(part))
        << part << (kept ? " complete" : " as before") << ":\n" << Shown(parts.at(part));
  }
  // One box, the stop's: what became of the database, and the advice for a
  // repeat where tables were left written.
  ASSERT_EQ(boxes.Texts().size(), 1) << Shown(boxes.Texts());
  const QString box = boxes.Texts().first();
  EXPECT_TRUE(box.startsWith(QStringLiteral("Перенос прерван пользователем.\n\n"))) << box.toStdString();
  EXPECT_TRUE(box.contains(QString::fromUtf8(stop.told))) << box.toStdString();
  EXPECT_EQ(outcome.repeatAdvice.isEmpty(), stop.kept.empty()) << outcome.repeatAdvice.toStdString();
  if (!stop.kept.empty()) {
    EXPECT_TRUE(box.endsWith(outcome.repeatAdvice)) << box.toStdString();
    EXPECT_TRUE(outcome.repeatAdvice.startsWith(QStringLiteral("В новые таблицы BF_O")))
        << outcome.repeatAdvice.toStdString();
  }
  // What was kept is reconciled as after a failure.
  EXPECT_TRUE(log.join('\n').contains(QStringLiteral("Сверка"))) << Shown(log);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedCommandTest,
                         ::testing::Combine(::testing::ValuesIn(AllTestEngines()), ::testing::ValuesIn(kStops)),
                         [](const auto& param) {
                           return EngineName(std::get<0>(param.param)) + "_" + std::get<1>(param.param).name;
                         });

// A stop asked before the command began (a click or a signal on its way
// while the command is being started) stops it before it writes; done with,
// it does not stop the next command.
TEST(StopRequestTest, AskedBeforeTheCommandStopsItAndNotTheNextOne) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  TransferOptions options;
  options.reference = true;
  const MessageBoxRecorder boxes;
  RecordingHost host(options);
  host.RequestStop();
  CkormilCommander stopped;
  const CommandOutcome first = ExecuteCommand(host).Run(stopped);
  EXPECT_TRUE(first.stopped) << Shown(host.LogLines());
  EXPECT_EQ(db.Rows("SELECT COUNT(*) FROM BF_O"), QStringList{"0"});

  CkormilCommander next;
  const CommandOutcome second = ExecuteCommand(host).Run(next);
  EXPECT_TRUE(second.Succeeded()) << Shown(host.LogLines());
  EXPECT_FALSE(second.stopped);
  EXPECT_NE(db.Rows("SELECT COUNT(*) FROM BF_O"), QStringList{"0"});
}

// The time the stop's box stands open is the user's: the report's total
// leaves it out.
class SlowBoxHost : public StoppingHost {
 public:
  using StoppingHost::StoppingHost;
  static constexpr int kOpenMs = 300;

 protected:
  void ShowTell(const QString& text, const QString& caption, int icon) override {
    QThread::msleep(kOpenMs);
    StoppingHost::ShowTell(text, caption, icon);
  }
};

TEST(StoppedReportTest, LeavesOutTheTimeItsBoxStoodOpen) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  TransferOptions options;
  options.reference = true;
  const MessageBoxRecorder boxes;
  SlowBoxHost host(options, StopAt::Save, TransferStep::Norms);
  CkormilCommander commander;
  const CommandOutcome outcome = ExecuteCommand(host).Run(commander);
  ASSERT_TRUE(outcome.stopped);
  ASSERT_EQ(boxes.Texts().size(), 1) << Shown(boxes.Texts());
  const RunReport& report = outcome.report;
  EXPECT_GE(report.boxMilliseconds, SlowBoxHost::kOpenMs);
  EXPECT_GE(host.BoxMilliseconds(), report.boxMilliseconds);
  EXPECT_DOUBLE_EQ(report.OwnSeconds(),
                   static_cast<double>(report.started.msecsTo(report.finished) - report.boxMilliseconds) / 1000.0);
  EXPECT_TRUE(report.Lines().contains(
      QStringLiteral("Всего: %1 с").arg(QLocale(QLocale::Russian).toString(report.OwnSeconds(), 'f', 2))))
      << Shown(report.Lines());
}

}  // namespace
