// The sentence under the window's gauge that tells how a command ended:
// what each new table took (its name, its number and the number's
// thousands parted by spaces that do not break), with the noun after the last number in its form, the command's own time and the reconciliation's verdict.
#include "transfer/ExecuteCommand.h"
#include "transfer/OutcomeSentence.h"
#include "tests/TestSupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A fixed start keeps the cases independent of the clock. The expected sentences show no date, so
// only the distance from here to the finish matters.
const QDateTime kStart(QDate(2026, 12, 18), QTime(14, 5, 9));

// The expected sentences count checks and add up their fails; the name and the 10 that hold appear
// in none of them, so one fixed value serves every check.
ReconcileCheck Check(int64_t fails, const QString& note = QString()) {
  ReconcileCheck check;
  check.name = QStringLiteral("Строки BF_O");
  check.holds = 10;
  check.fails = fails;
  check.note = note;
  return check;
}

// The rows below fill this aggregate by position: a field inserted in the middle shifts every
// value after it.
struct SentenceCase {
  const char* name;
  // At most five counts, matched by position to the table names in Outcome; {21, 11} reports BF_O
  // and BF_Norm only.
  std::vector<uint64_t> added;  // BF_O, BF_Norm, ... in the report's order
  RunReport::Mode mode = RunReport::Mode::Real;
  bool kept = true;
  bool stopped = false;
  int64_t milliseconds = 1234;
  // Part of milliseconds, not an addition to it: 9000 with 7500 spent in boxes is told as 1,5
  // seconds.
  int64_t boxMilliseconds = 0;
  // With no checks the problem decides: if it is empty too, the sentence has no reconciliation
  // part, otherwise it gives the problem as the reason.
  std::vector<ReconcileCheck> checks = {Check(0), Check(0)};
  QString problem;
  QString sentence;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SentenceCase; without it a failing case would be printed as raw bytes.
void PrintTo(const SentenceCase& row, std::ostream* out) { *out << row.name; }

CommandOutcome Outcome(const SentenceCase& row) {
  static const char* const kTables[] = {"BF_O", "BF_Norm", "BF_W", "BF_H", "BF_S"};
  CommandOutcome outcome;
  outcome.ran = true;
  outcome.stopped = row.stopped;
  if (row.stopped) outcome.error = teStopped;
  RunReport& report = outcome.report;
  report.ran = true;
  report.mode = row.mode;
  report.kept = row.kept;
  report.started = kStart;
  report.finished = kStart.addMSecs(row.milliseconds);
  report.boxMilliseconds = row.boxMilliseconds;
  for (size_t i = 0; i < row.added.size(); ++i) {
    TableReport table;
    table.table = QString::fromLatin1(kTables[i]);
    table.added = row.added[i];
    // Equal to the rows added, as for a table that was empty before the run.
    table.after = static_cast<int64_t>(row.added[i]);
    report.tables.push_back(table);
  }
  outcome.reconciliation.checks = row.checks;
  outcome.reconciliation.problem = row.problem;
  return outcome;
}

class OutcomeSentenceTest : public ::testing::TestWithParam<SentenceCase> {};

// The whole text is compared, so an ordinary space where a non-breaking one is expected fails the
// case.
TEST_P(OutcomeSentenceTest, TellsWhatMovedTheTimeAndTheVerdict) {
  EXPECT_EQ(OutcomeSentence(Outcome(GetParam())), GetParam().sentence);
}

// The noun follows the last number alone: 10642 takes the form for 2, 1 the singular, and 11 the
// form for many although it ends in 1; the 21 before it has no say. Times are rounded to tenths:
// 1234 ms gives 1,2 and 80 ms gives 0,1.
INSTANTIATE_TEST_SUITE_P(
    Window, OutcomeSentenceTest,
    ::testing::Values(
        SentenceCase{"TheWholeModule",
                     {200, 187, 1092, 287, 10642},
                     RunReport::Mode::Real, true, false, 1234, 0, {Check(0), Check(0)}, QString(),
                     QStringLiteral("Перенесено: BF_O\u00A0200, BF_Norm\u00A0187, BF_W\u00A01\u00A0092, BF_H\u00A0287, "
                                    "BF_S\u00A010\u00A0642 строки за\u00A01,2\u00A0с; сверка: все проверки выполнены (2 из 2)")},
        SentenceCase{"OneRow", {1}, RunReport::Mode::Real, true, false, 80, 0, {Check(0)}, QString(),
                     QStringLiteral("Перенесено: BF_O\u00A01 строка за\u00A00,1\u00A0с; сверка: все проверки выполнены (1 из 1)")},
        SentenceCase{"ElevenRowsTheBoxesTimeLeftOut", {21, 11}, RunReport::Mode::Real, true, false, 9000, 7500,
                     {Check(0)}, QString(),
                     QStringLiteral("Перенесено: BF_O\u00A021, BF_Norm\u00A011 строк за\u00A01,5\u00A0с; сверка: все проверки "
                                    "выполнены (1 из 1)")},
        SentenceCase{"DryRun", {4}, RunReport::Mode::DryRun, false, false, 1000, 0, {Check(0)}, QString(),
                     QStringLiteral("Проверка без записи, изменения отменены: перенеслось бы BF_O\u00A04 строки за\u00A01,0\u00A0с; "
                                    "сверка: все проверки выполнены (1 из 1)")},
        SentenceCase{"StoppedInOneTransaction", {3}, RunReport::Mode::Atomic, false, true, 1000, 0, {}, QString(),
                     QStringLiteral("Перенос прерван, изменения отменены: было перенесено BF_O\u00A03 строки за\u00A01,0\u00A0с")},
        SentenceCase{"ChecksFail", {5}, RunReport::Mode::Real, true, false, 2000, 0, {Check(0), Check(3)}, QString(),
                     QStringLiteral("Перенесено: BF_O\u00A05 строк за\u00A02,0\u00A0с; сверка: нарушено проверок: 1 из 2, "
                                    "расхождений: 3")},
        SentenceCase{"ReconciliationCouldNotRun", {5}, RunReport::Mode::Real, true, false, 2000, 0, {},
                     QStringLiteral("нет таблицы BF_S"),
                     QStringLiteral("Перенесено: BF_O\u00A05 строк за\u00A02,0\u00A0с; сверка не выполнена: нет таблицы BF_S")}),
    [](const ::testing::TestParamInfo<SentenceCase>& row) { return std::string(row.param.name); });

// The outcome is left as constructed, with no report filled in. Qt treats null and empty strings
// as equal, so either passes.
TEST(OutcomeSentenceTest, ACommandThatDidNotRunItsTransfersHasNone) {
  CommandOutcome outcome;
  EXPECT_EQ(OutcomeSentence(outcome), QString());
}

}  // namespace
