/*
 * Reduces a reconciliation's result to one light and one line for the user: a problem outranks the
 * checks, and a single failing check without a note is enough to make the light Fails.
 */
#include "transfer/reconcile/ReconcileSummary.h"

ReconcileSummary ReconcileSummary::Of(const ReconcileResult& result) {
  if (!result.problem.isEmpty())
    return {ReconcileLight::Fails, QStringLiteral("Сверка не выполнена: ") + result.problem};
  int failing = 0, explained = 0;
  for (const ReconcileCheck& check : result.checks) {
    if (check.Holds()) continue;
    ++failing;
    if (!check.note.isEmpty()) ++explained;
  }
  const auto total = static_cast<int>(result.checks.size());
  if (failing == 0)
    return {ReconcileLight::Holds, QStringLiteral("Сверка: все проверки выполнены (%1 из %1)").arg(total)};
  const QString text = QStringLiteral("Сверка: нарушено проверок: %1 из %2, расхождений: %3")
                           .arg(failing)
                           .arg(total)
                           .arg(result.FailingItems());
  // At least one check has failed here; with two failing and one note, explained is 1 against 2,
  // so Fails is returned.
  if (explained == failing)
    return {ReconcileLight::Explained,
            text + QStringLiteral(", все из-за записей, не перенесенных по ошибкам из протокола")};
  return {ReconcileLight::Fails, text};
}
