/*
 * Compares the closing money of each object in the old and the new tables. For both sides the
 * query first finds the key of the object's latest row by LatestOf, then joins that row back by
 * KeyOfLatest to read its amounts, and last brings the two sides together in one row per object.
 */
#include "transfer/reconcile/ClosingChecks.h"

#include "transfer/reconcile/ReconcileSql.h"

CheckGroup ClosingChecks::LastRowClosesAsCard(const ReconcileSql& sql) {
  // UNION ALL with GROUP BY keeps an object that only one side has. Null amounts became 0 in the
  // two subqueries, so a null in the final row means that the side has no row for the object.
  const QString rows =
      QStringLiteral(
          "WITH lastRecords AS (SELECT R.UC, COALESCE(L.BalCost, 0) AS cost, COALESCE(L.SumT, 0) AS total "
          "FROM (SELECT S.UC, %1 AS latest FROM %7 INNER JOIN BASFUND AS B ON S.UC = B.UC WHERE %2%3 "
          "GROUP BY S.UC) AS R INNER JOIN BASFSUM AS L ON L.UK = %4), "
          "lastBalances AS (SELECT R.Obj_ID, COALESCE(L.Cost_end, 0) AS cost, COALESCE(L.SumT_end, 0) AS total "
          "FROM (SELECT Obj_ID, %5 AS latest FROM %8 WHERE 1 = 1%6 GROUP BY Obj_ID) AS R "
          "INNER JOIN BF_S AS L ON L.ID = %4) "
          "SELECT object, MAX(oldCost) AS oldCost, MAX(oldTotal) AS oldTotal, MAX(newCost) AS newCost, "
          "MAX(newTotal) AS newTotal FROM (SELECT UC AS object, cost AS oldCost, total AS oldTotal, NULL AS newCost, "
          "NULL AS newTotal FROM lastRecords UNION ALL SELECT Obj_ID, NULL, NULL, cost, total FROM lastBalances) "
          "AS sides GROUP BY object")
          .arg(sql.LatestOf("S.Dch", "S.UK"), sql.TakesBalance("S", "B"), sql.InBucket("S.UC"),
               sql.KeyOfLatest("R.latest"), sql.LatestOf("Date_S", "ID"), sql.InBucket("Obj_ID"),
               sql.Whole("BASFSUM", "S"), sql.Whole("BF_S", "BF_S"));
  // The limit is half a kopeck, which absorbs floating-point noise: 100.00 against 100.004 holds,
  // against 100.01 fails. An object missing on either side fails.
  return {rows,
          {{QStringLiteral("последняя строка BF_S объекта закрывается суммами его последней записи BASFSUM"),
            QStringLiteral("items.object"),
            QStringLiteral("CASE WHEN items.oldCost IS NOT NULL AND items.newCost IS NOT NULL AND ABS(items.oldCost - "
                           "items.newCost) < 0.005 AND ABS(items.oldTotal - items.newTotal) < 0.005 THEN 1 ELSE 0 "
                           "END")}},
          {QStringLiteral("COALESCE(items.oldCost, 0)"), QStringLiteral("COALESCE(items.newCost, 0)"),
           QStringLiteral("COALESCE(items.oldTotal, 0)"), QStringLiteral("COALESCE(items.newTotal, 0)")}};
}
