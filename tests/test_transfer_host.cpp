// The transfers as a host sees them, without any window: the passes it is
// told of, each with its rows, each counted from nothing to its end, and
// the lamps of the steps in their order.
#include "data/qor/QorSql.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/RecordingHost.h"
#include "tests/SmallFixture.h"
#include "tests/TestDatabases.h"
#include "transfer/ExecuteCommand.h"
#include "transfer/Kormilc2.h"
#include "transfer/ProgressLine.h"
#include "transfer/RussianCount.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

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
  // Loading the card records and the target, then saving, each step, with
  // the rows the engine read or stored in the end.
  const auto step = [&](const char* caption, const char* table, int rows) {
    const QString name = QString::fromUtf8(caption), target = QString::fromUtf8(table);
    return QStringList{QStringLiteral("%1 load =%2").arg(name).arg(records),
                       QStringLiteral("%1 load %2 =0").arg(name, target),
                       QStringLiteral("%1 save %2 =%3/%3").arg(name, target).arg(rows)};
  };
  EXPECT_EQ(host.phases, step("Местонахождение", "BF_W", periods) + step("Нормы амортизации", "BF_H", normPeriods) +
                             step("Сальдо денежных средств", "BF_S", balances));
  // Each step's card records are put in its order once they are loaded.
  EXPECT_FALSE(host.sorting);
  EXPECT_EQ(host.sorts, (QStringList{QStringLiteral("Местонахождение load: %1").arg(records),
                                     QStringLiteral("Нормы амортизации load: %1").arg(records),
                                     QStringLiteral("Сальдо денежных средств load: %1").arg(records)}));
}

TEST(ProgressLineTest, TellsTheStepThePhaseTheRowsAndTheTimeLeft) {
  ProgressLine line;
  line.Begin(ProgressPhase::Loading, TransferStep::Balances, QString());
  line.SetDone(12345, 0);
  EXPECT_EQ(line.Text(), QStringLiteral("Сальдо денежных средств: загрузка исходных данных, 12\u00a0345 строк"));
  line.Begin(ProgressPhase::Loading, TransferStep::Balances, QStringLiteral("BF_S"));
  EXPECT_EQ(line.Text(), QStringLiteral("Сальдо денежных средств: загрузка BF_S, 0 строк"));
  line.BeginPass(10);
  line.BeginPass(4);
  line.AddDone(1);
  EXPECT_EQ(line.Text(), QStringLiteral("Сальдо денежных средств: проход 2, 1 из 4 строки"));
  line.Begin(ProgressPhase::Saving, TransferStep::Objects, QStringLiteral("BF_O"));
  EXPECT_EQ(line.Text(), QStringLiteral("Объекты: сохранение BF_O, 0 строк"));
  line.SetDone(2, 5);
  EXPECT_EQ(line.Text(), QStringLiteral("Объекты: сохранение BF_O, 2 из 5 строк"));
  // A sort inside the phase is told while it lasts.
  line.BeginSort(5);
  EXPECT_EQ(line.Text(), QStringLiteral("Объекты: сортировка, 5 строк"));
  line.BeginSort(21);
  EXPECT_EQ(line.Text(), QStringLiteral("Объекты: сортировка, 21 строка"));
  line.EndSort();
  EXPECT_EQ(line.Text(), QStringLiteral("Объекты: сохранение BF_O, 2 из 5 строк"));
  // A new step counts its passes from the first.
  line.Begin(ProgressPhase::Loading, TransferStep::Norms, QString());
  line.BeginPass(3);
  EXPECT_TRUE(line.Text().startsWith(QStringLiteral("Нормы амортизации: проход 1, 0 из 3"))) << line.Text().toStdString();

  // Rows told one by one ask for a repaint every few hundred; rows told in
  // heaps, as the window gets them, at every heap.
  ProgressLine heaps;
  heaps.BeginPass(100000);
  EXPECT_TRUE(heaps.AddDone(5000));
  EXPECT_TRUE(heaps.AddDone(5000));
  int asked = 0;
  for (int i = 0; i < 512; ++i) asked += heaps.AddDone(1) ? 1 : 0;
  EXPECT_EQ(asked, 2);

  // The noun agrees with the number, by its last two digits.
  const std::pair<uint64_t, const char*> counts[] = {
      {0, "строк"},    {1, "строка"},  {2, "строки"},  {4, "строки"},   {5, "строк"},     {11, "строк"},
      {12, "строк"},   {14, "строк"},  {21, "строка"}, {22, "строки"},  {111, "строк"},   {101, "строка"},
      {1000001, "строка"}, {4263912, "строк"}, {4263922, "строки"}};
  for (const auto& [count, noun] : counts) EXPECT_EQ(RussianPlural(count, kRowsNoun), QString::fromUtf8(noun)) << count;
  EXPECT_EQ(RussianCount(4263922, kRowsNoun), QStringLiteral("4\u00a0263\u00a0922 строки"));

  const std::pair<qint64, const char*> times[] = {
      {0, "меньше секунды"}, {999, "меньше секунды"}, {1000, "около 1 с"}, {59400, "около 59 с"},
      {125000, "около 2 мин 5 с"}};
  for (const auto& [ms, text] : times) EXPECT_EQ(ProgressLine::TimeLeft(ms), QString::fromUtf8(text)) << ms;
}

// A wait for a lock takes the line while it lasts; after it, the line tells
// what it told before.
TEST(ProgressLineTest, TellsAWaitWhileItLasts) {
  ProgressLine line;
  EXPECT_FALSE(line.Begun());
  line.BeginWait(QStringLiteral("Ожидание: база данных занята другой программой…"));
  EXPECT_EQ(line.Text(), QStringLiteral("Ожидание: база данных занята другой программой…"));
  line.EndWait();
  line.Begin(ProgressPhase::Saving, TransferStep::Objects, QStringLiteral("BF_O"));
  EXPECT_TRUE(line.Begun());
  line.BeginSort(5);
  line.BeginWait(QStringLiteral("Ожидание: таблица bf_o занята другим сеансом…"));
  EXPECT_EQ(line.Text(), QStringLiteral("Ожидание: таблица bf_o занята другим сеансом…"));
  line.EndWait();
  EXPECT_EQ(line.Text(), QStringLiteral("Объекты: сортировка, 5 строк"));
}

// The host is told what the engine waits for while it waits, and when it no
// longer does: on SQLite for a reader of the file that another program
// keeps, on PostgreSQL for a table that another session keeps locked, each
// until the limit (short here) ends the wait, and the command, with nothing
// written.
class HostWaitTest : public ::testing::TestWithParam<TestEngineKind> {};

TEST_P(HostWaitTest, IsToldWhatTheEngineWaitsForWhileItWaits) {
  qputenv("KORMIL_LOCK_TIMEOUT_MS", "300");
  const auto unset = qScopeGuard([] { qunsetenv("KORMIL_LOCK_TIMEOUT_MS"); });
  const bool postgres = GetParam() == TestEngineKind::Postgres;
  // The other session, made first: the database of the test is the last.
  std::optional<TestDatabase> other;
  if (postgres) other.emplace(GetParam());
  TestDatabase db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  TestDatabase& holder = postgres ? *other : db;
  QString waitingFor;
  if (postgres) {
    REQUIRE_TEST_DATABASE(holder);
    holder.Exec(QStringLiteral("SET application_name TO 'kormil-test-lock-holder'"));
    holder.Exec(QStringLiteral("BEGIN"));
    holder.Exec(QStringLiteral("LOCK TABLE %1.bf_o IN ACCESS EXCLUSIVE MODE").arg(QorSql::QuoteIdentifier(db.Schema())));
    waitingFor = QStringLiteral("bf_o занята другим сеансом (pid %1, пользователь %2, программа kormil-test-lock-holder)…")
                     .arg(holder.Rows(QStringLiteral("SELECT pg_backend_pid()")).value(0),
                          holder.Rows(QStringLiteral("SELECT current_user")).value(0));
  } else {
    holder.Exec(QStringLiteral("BEGIN"));
    holder.Rows(QStringLiteral("SELECT count(*) FROM BASFUND"));
    waitingFor = QStringLiteral("Ожидание: база данных занята другой программой…");
  }
  TransferOptions options;
  options.reference = true;
  options.cardFile = true;
  options.atomic = true;
  const MessageBoxRecorder boxes;
  RecordingHost host(options);
  CkormilCommander commander;
  const CommandOutcome outcome = ExecuteCommand(host).Run(commander);
  holder.Exec(QStringLiteral("ROLLBACK"));

  EXPECT_FALSE(outcome.Succeeded());
  ASSERT_FALSE(host.waits.isEmpty());
  for (const QString& told : host.waits) {
    EXPECT_TRUE(told.startsWith(QStringLiteral("Ожидание: "))) << told.toStdString();
    EXPECT_TRUE(told.endsWith(waitingFor)) << told.toStdString();
  }
  EXPECT_FALSE(host.waiting);
  ASSERT_EQ(boxes.Messages().size(), 1) << boxes.Messages().join(" / ").toStdString();
  EXPECT_TRUE(boxes.Messages().front().startsWith(QStringLiteral("Перенос не начат, в базе данных ничего не изменено.")))
      << boxes.Messages().front().toStdString();
  EXPECT_EQ(Count(db, "BF_O"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, HostWaitTest, ::testing::Values(TestEngineKind::Sqlite, TestEngineKind::Postgres),
                         [](const auto& param) { return EngineName(param.param); });

// A host that takes the command's boxes and answers its question itself, as
// one whose user works on another thread would: nothing reaches the
// program's message box.
class AnsweringHost : public RecordingHost {
 public:
  using RecordingHost::RecordingHost;
  QStringList told;
  QStringList asked;
  void ShowTell(const QString& text, const QString& /*caption*/, int /*icon*/) override { told << text; }
  int ShowAsk(const QString& text, const QString& /*caption*/, int /*buttons*/) override {
    asked << text;
    return kIdYes;
  }
};

TEST(TransferHostTest, TakesTheCommandsBoxesAndAnswersItsQuestion) {
  TestDatabase db(TestEngineKind::Sqlite);
  REQUIRE_TEST_DATABASE(db);
  CreateFixture(db);
  db.Exec(QStringLiteral("INSERT INTO BF_O (ID, Obj_Name) VALUES ('X9', 'чужой')"));
  const MessageBoxRecorder boxes;

  AnsweringHost idle{TransferOptions{}};
  CkormilCommander idleCommander(db.Database());
  EXPECT_FALSE(ExecuteCommand(idle, db.Database()).Run(idleCommander).ran);
  EXPECT_EQ(idle.told, QStringList{QStringLiteral("Нет задания на перенос данных!")});

  TransferOptions options;
  options.reference = true;
  options.heldRows = HeldRows::Ask;
  AnsweringHost host(options);
  CkormilCommander commander(db.Database());
  EXPECT_TRUE(ExecuteCommand(host, db.Database()).Run(commander).Succeeded()) << host.told.join(" / ").toStdString();
  ASSERT_EQ(host.asked.size(), 1);
  EXPECT_TRUE(host.asked.front().startsWith(QStringLiteral("В новых таблицах уже есть записи: BF_O (1 запись).")))
      << host.asked.front().toStdString();
  EXPECT_EQ(db.Rows(QStringLiteral("SELECT count(*) FROM BF_O WHERE ID = 'X9'")), QStringList{"0"});
  EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(" / ").toStdString();
}

TEST(ProgressLineTest, IsDueAtMostOncePerInterval) {
  ProgressLine line;
  EXPECT_TRUE(line.Due(60000));
  EXPECT_FALSE(line.Due(60000));
  EXPECT_TRUE(line.Due(0));
}

}  // namespace
