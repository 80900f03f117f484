#include "transfer/reconcile/Reconciliation.h"

#include "data/RussianReason.h"
#include "data/qor/TqorEngine.h"
#include "data/qor/TqorError.h"
#include "transfer/reconcile/CardRecords.h"
#include "transfer/reconcile/HistoryPeriods.h"
#include "transfer/reconcile/MonthlyBalances.h"
#include "transfer/reconcile/ReferenceBooks.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <exception>
#include <malloc.h>
#include <future>
#include <memory>
#include <optional>

namespace {

QStringList TablesRead(const Reconciliation::Scope& scope) {
  QStringList tables{"BASFUND"};
  if (scope.reference) tables << "INFONA" << "INFONAG" << "Classgroups" << "Groups" << "Classsubgroups" << "Codes";
  if (scope.cardFile) tables << "BASFSUM" << "INFONA";
  if (scope.reference) tables << "BF_O" << "BF_Norm";
  if (scope.cardFile) tables << "BF_W" << "BF_H" << "BF_S";
  tables.removeDuplicates();
  return tables;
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

CheckTally::Explains ByObject(const FailedRecords& failed) {
  if (failed.objects.isEmpty()) return {};
  return [&failed](QByteArrayView object) { return failed.objects.contains(object.toByteArray()); };
}

void Tell(const Reconciliation::Progress& progress, const QString& doing) {
  if (progress) progress(QStringLiteral("Сверка: ") + doing);
}

void AddReference(TqorEngine& engine, const Reconciliation::Scope& scope, const Reconciliation::Progress& progress,
                  std::vector<ReconcileCheck>& checks) {
  Tell(progress, QStringLiteral("объекты"));
  checks.push_back(ReferenceBooks::Objects(engine, scope.skipRetired, ByObject(scope.failed)));
  Tell(progress, QStringLiteral("нормы и классификация"));
  const FailedRecords& failed = scope.failed;
  CheckTally::Explains norms;
  if (!failed.norms.isEmpty())
    norms = [&failed](QByteArrayView code) { return failed.norms.contains(code.toByteArray()); };
  CheckTally::Explains tree;
  if (failed.classification) tree = [](QByteArrayView) { return true; };
  const ReferenceBooks::NormChecks books = ReferenceBooks::Norms(engine, norms, tree);
  checks.push_back(books.norms);
  checks.push_back(books.tree);
}

// The card records, and BF_S beside them: on a connection of their own,
// where the engine opens one and no transaction of the command holds rows
// this connection alone sees, the old tables are read and put in order
// while this one reads BF_S. The old tables are the same on either
// connection: the migration does not write them.
struct CardFileTables {
  CardFileTables(TqorEngine& engine, bool skipRetired) {
    std::unique_ptr<TqorEngine> reader = engine.InCommand() ? nullptr : engine.Reader();
    if (reader == nullptr) {
      records.emplace(engine, skipRetired);
      balances.emplace(MonthlyBalances::Read(engine));
      return;
    }
    std::future<void> reading = std::async(std::launch::async, [&] {
      records.emplace(*reader, skipRetired);
      GiveBackFreeMemory();
    });
    // The old tables' reading ends, one way or the other, before a failure here is passed on.
    const auto finish = qScopeGuard([&] {
      if (reading.valid()) reading.wait();
    });
    balances.emplace(MonthlyBalances::Read(engine));
    reading.get();
    GiveBackFreeMemory();
  }
  // What a thread's reading took and gave back stays with its own heap,
  // where another thread does not take it again, unless it is given back
  // to the system.
  static void GiveBackFreeMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  }
  std::optional<CardRecords> records;
  std::optional<LoadedTable> balances;
};

void AddCardFile(TqorEngine& engine, const Reconciliation::Scope& scope, const Reconciliation::Progress& progress,
                 ReconcileResult& result) {
  std::vector<ReconcileCheck>& checks = result.checks;
  Tell(progress, QStringLiteral("чтение картотеки"));
  const CardFileTables tables(engine, scope.skipRetired);
  const CardRecords& records = *tables.records;
  const CheckTally::Explains explains = ByObject(scope.failed);
  Tell(progress, QStringLiteral("местонахождение"));
  checks.push_back(HistoryPeriods::Locations(engine, records, explains));
  Tell(progress, QStringLiteral("нормы амортизации"));
  checks.push_back(HistoryPeriods::Norms(engine, records, explains));
  Tell(progress, QStringLiteral("сальдо"));
  const MonthlyBalances::Checks balances =
      MonthlyBalances::Compare(*tables.balances, engine.RealDigits(), records, explains);
  checks.push_back(balances.rows);
  checks.push_back(balances.totals);
  result.balancesClosing = balances.closing;
  result.cardFileMoney = balances.cardFile;
}

// A query that failed leaves no check and no figure, only why.
ReconcileResult Failed(const QString& reason) {
  ReconcileResult result;
  result.problem = QStringLiteral("запрос сверки не выполнен: ") + reason;
  return result;
}

}  // namespace

ReconcileResult Reconciliation::Run(TqorEngine& engine, const Scope& scope, const Progress& progress) {
  QElapsedTimer timer;
  timer.start();
  ReconcileResult result = Checked(engine, scope, progress);
  result.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  return result;
}

ReconcileResult Reconciliation::Checked(TqorEngine& engine, const Scope& scope, const Progress& progress) {
  ReconcileResult result;
  try {
    result.problem = MissingTables(engine, scope);
    if (!result.problem.isEmpty()) return result;
    if (scope.reference) AddReference(engine, scope, progress, result.checks);
    if (scope.cardFile) AddCardFile(engine, scope, progress, result);
  } catch (const TqorError& error) {
    return Failed(RussianReason(error.Message()));
  } catch (const std::exception& error) {
    return Failed(QString::fromUtf8(error.what()));
  }
  return result;
}
