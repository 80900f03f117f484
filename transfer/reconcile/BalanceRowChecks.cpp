/*
 * Sets each BF_S row beside the same object's previous row with LAG, and hands CheckGroup two
 * conditions that read the resulting columns through its items alias.
 */
#include "transfer/reconcile/BalanceRowChecks.h"

#include "transfer/reconcile/ReconcileSql.h"

CheckGroup BalanceRowChecks::ChainedMonths(const ReconcileSql& sql) {
  // Where Month yields NULL the month reads as '', so two such neighbouring rows of an object
  // count as a repeated month.
  const QString month = QStringLiteral("COALESCE(%1, '')").arg(sql.Month("Date_S"));
  const QString rows =
      QStringLiteral("SELECT ID, Obj_ID, COALESCE(Cost_begin, 0) AS costBegin, COALESCE(SumT_begin, 0) AS totalBegin, "
                     "%1 AS month, LAG(COALESCE(Cost_end, 0)) OVER o AS priorCost, LAG(COALESCE(SumT_end, 0)) OVER o "
                     "AS priorTotal, LAG(%1) OVER o AS priorMonth FROM %4 WHERE 1 = 1%2 "
                     "WINDOW o AS (PARTITION BY Obj_ID ORDER BY Date_S NULLS FIRST, %3)")
          .arg(month, sql.InBucket("Obj_ID"), sql.Bytes("ID"), sql.Whole("BF_S", "BF_S"));
  // The sums are coalesced inside LAG, so a NULL priorCost means an object's first row: the first
  // check leaves it uncounted, the second counts it as holding.
  return {rows,
          {{QStringLiteral("каждая строка BF_S открывается суммами, которыми закрылась предыдущая"),
            QStringLiteral("items.ID"),
            QStringLiteral("CASE WHEN items.priorCost IS NULL THEN NULL WHEN ABS(items.costBegin - items.priorCost) < "
                           "0.005 AND ABS(items.totalBegin - items.priorTotal) < 0.005 THEN 1 ELSE 0 END")},
           {QStringLiteral("одна строка BF_S на объект и месяц"), QStringLiteral("items.Obj_ID || ' ' || items.month"),
            QStringLiteral("CASE WHEN items.priorMonth = items.month THEN 0 ELSE 1 END")}},
          {}};
}
