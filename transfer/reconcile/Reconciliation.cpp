/*
 * Compares the old tables with the new ones and returns either a list of checks or a problem text.
 * Run times Checked, which looks for absent tables first and then lets ChecksOf build one
 * ReconcileFindings that the Add functions all read from. The scope decides which tables are
 * needed and which checks are added: reference first, then card file, then row counts. Exceptions
 * caught in Checked become the problem text, and the list of checks then stays empty.
 */
#include "transfer/reconcile/Reconciliation.h"

#include "data/RussianReason.h"
#include "data/qor/TqorEngine.h"
#include "data/qor/TqorError.h"
#include "transfer/reconcile/ReconcileFindings.h"
#include "transfer/reconcile/ReconcileSql.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace {

using Topic = ReconcileFindings::Topic;

const QString kRecordsFailed = QStringLiteral("часть записей не перенесена из-за ошибок, показанных в протоколе");

QStringList TablesRead(const Reconciliation::Scope& scope) {
  QStringList tables{"BASFUND"};
  if (scope.reference) tables << "INFONA" << "INFONAG" << "Classgroups" << "Groups" << "Classsubgroups" << "Codes";
  if (scope.cardFile) tables << "BASFSUM";
  return tables + ReconcileFindings::NewTables(scope);
}

// Gathers every absent name before answering, so the user sees the whole list at once. An empty
// string means nothing is missing, and Checked goes on only then.
QString MissingTables(TqorEngine& engine, const Reconciliation::Scope& scope) {
  QStringList missing;
  for (const QString& table : TablesRead(scope))
    if (!engine.TableColumns(table)) missing << table;
  if (missing.isEmpty()) return QString();
  return (missing.size() == 1 ? QStringLiteral("нет таблицы ") : QStringLiteral("нет таблиц ")) +
         missing.join(QStringLiteral(", "));
}

QString Money(double value) { return QString::number(value, 'f', 2); }

// The totals over all objects of both closing amounts, old and new side,
// equal to the kopeck.
ReconcileCheck TotalsCheck(const ReconcileFindings& found) {
  const double oldCost = found.Sum(Topic::Closing, 0), newCost = found.Sum(Topic::Closing, 1);
  const double oldTotal = found.Sum(Topic::Closing, 2), newTotal = found.Sum(Topic::Closing, 3);
  // Sums of doubles can differ in their last digits, so a gap under 0.01 passes: 100.00 against
  // 100.004 is equal, against 100.02 it is not.
  const bool equal = std::fabs(oldCost - newCost) < 0.01 && std::fabs(oldTotal - newTotal) < 0.01;
  // Both amounts together form one item: 1 held and 0 failed, or the reverse even when only one of
  // the two pairs differs.
  return {QStringLiteral("итоги на конец по всем объектам: BalCost %1, Cost_end %2; SumT %3, SumT_end %4")
              .arg(Money(oldCost), Money(newCost), Money(oldTotal), Money(newTotal)),
          equal ? 1 : 0, equal ? 0 : 1, {}, QString()};
}

// A table's rows against those the old tables imply: the rows accounted
// for hold, the difference either way fails.
ReconcileCheck CountCheck(const QString& table, int64_t held, const QString& source, int64_t implied) {
  // With 98 rows held and 100 implied, 98 hold and 2 fail; with 103 held, 100 hold and 3 fail.
  // Surplus rows count against the check just as absent ones do.
  return {QStringLiteral("строк в %1 столько, сколько %2 (в таблице %3, ожидается %4)")
              .arg(table, source)
              .arg(held)
              .arg(implied),
          std::min(held, implied), std::llabs(held - implied), {}, QString()};
}

void AddReferenceChecks(const ReconcileFindings& found, std::vector<ReconcileCheck>& checks) {
  for (const Topic topic : {Topic::Objects, Topic::Origins, Topic::Norms, Topic::Classification})
    checks.push_back(found.Check(topic, 0));
}

void AddCardFileChecks(const ReconcileFindings& found, std::vector<ReconcileCheck>& checks) {
  checks.push_back(found.Check(Topic::Closing, 0));
  checks.push_back(TotalsCheck(found));
  checks.push_back(found.Check(Topic::BalanceRows, 0));
  checks.push_back(found.Check(Topic::BalanceRows, 1));
  // Each history's periods, then the changes that start them.
  for (const auto& [periods, changes] : {std::pair{Topic::Locations, size_t{0}}, std::pair{Topic::NormPeriods, size_t{1}}}) {
    checks.push_back(found.Check(periods, 0));
    checks.push_back(found.Check(periods, 1));
    // The index is 0 for locations and 1 for norm periods, the same positions AddCountChecks uses
    // for BF_W and BF_H.
    checks.push_back(found.Check(Topic::Changes, changes));
  }
}

void AddCountChecks(const ReconcileFindings& found, const Reconciliation::Scope& scope,
                    std::vector<ReconcileCheck>& checks) {
  size_t table = 0;
  // Each call takes the next table's count, so the calls below must keep the order in which the
  // tables were counted. With both scopes on, BF_O is 0, BF_Norm 1, BF_W 2, BF_H 3 and BF_S 4;
  // with the card file alone, BF_W is 0. A check added or moved without its table shifts all later
  // counts.
  const auto held = [&] { return static_cast<int64_t>(found.Sum(Topic::Counts, table++)); };
  if (scope.reference) {
    checks.push_back(CountCheck("BF_O", held(), QStringLiteral("объектов в BASFUND"), found.Items(Topic::Objects, 0)));
    // BF_Norm receives both the norms and the classification, so its expected count adds up the
    // entries of the two.
    const int64_t entries = found.Items(Topic::Norms, 0) + found.Items(Topic::Classification, 0) +
                            static_cast<int64_t>(found.Sum(Topic::Classification, 0));
    checks.push_back(CountCheck("BF_Norm", held(), QStringLiteral("записей норм и классификации"), entries));
  }
  if (scope.cardFile) {
    checks.push_back(CountCheck("BF_W", held(), QStringLiteral("изменений местонахождения в BASFSUM"),
                                found.Items(Topic::Changes, 0)));
    checks.push_back(
        CountCheck("BF_H", held(), QStringLiteral("изменений норм в BASFSUM"), found.Items(Topic::Changes, 1)));
    checks.push_back(CountCheck("BF_S", held(), QStringLiteral("месяцев с записями объектов в BASFSUM"),
                                static_cast<int64_t>(found.Sum(Topic::Changes, 0))));
  }
}

std::vector<ReconcileCheck> ChecksOf(TqorEngine& engine, const Reconciliation::Scope& scope) {
  const ReconcileFindings found(engine, ReconcileSql(ReconcileSql::DialectOf(engine), scope.skipRetired), scope);
  std::vector<ReconcileCheck> checks;
  if (scope.reference) AddReferenceChecks(found, checks);
  if (scope.cardFile) AddCardFileChecks(found, checks);
  AddCountChecks(found, scope, checks);
  return checks;
}

}  // namespace

ReconcileResult Reconciliation::Run(TqorEngine& engine, const Scope& scope) {
  QElapsedTimer timer;
  timer.start();
  ReconcileResult result = Checked(engine, scope);
  // Set for failed runs too, because Checked returns its problem instead of throwing the
  // exceptions it catches.
  result.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  return result;
}

ReconcileResult Reconciliation::Checked(TqorEngine& engine, const Scope& scope) {
  ReconcileResult result;
  try {
    result.problem = MissingTables(engine, scope);
    if (!result.problem.isEmpty()) return result;
    result.checks = ChecksOf(engine, scope);
  } catch (const TqorError& error) {
    result.problem = QStringLiteral("запрос сверки не выполнен: ") + RussianReason(error.Message());
    return result;
  } catch (const std::exception& error) {
    result.problem = QStringLiteral("запрос сверки не выполнен: ") + QString::fromUtf8(error.what());
    return result;
  }
  // Every failing check gets the note, which makes ReconcileSummary count all failures as
  // explained and show Explained instead of Fails.
  if (scope.recordsFailed)
    for (ReconcileCheck& check : result.checks)
      if (!check.Holds()) check.note = kRecordsFailed;
  return result;
}
