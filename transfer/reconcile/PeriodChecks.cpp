/*
 * Puts each period beside the next one of its object with LEAD, then asks two questions of the
 * same rows. A row with a successor counts only in the first check, a row without one only in the
 * second; the NULL branches keep them apart.
 */
#include "transfer/reconcile/PeriodChecks.h"

#include "transfer/reconcile/ReconcileSql.h"

CheckGroup PeriodChecks::FollowEachOther(const ReconcileSql& sql, const QString& table) {
  // The LEFT JOIN keeps periods whose object BASFUND lacks; their DDOut is null. The last period
  // is told by nextID, as a null nextBegin may also come from a following period without a
  // beginning.
  const QString rows =
      QStringLiteral("SELECT P.ID, P.Obj_ID, P.Date_end, B.DDOut, LEAD(P.Date_begin) OVER o AS nextBegin, "
                     "LEAD(P.ID) OVER o AS nextID FROM %1 AS P LEFT JOIN BASFUND AS B ON B.UC = P.Obj_ID "
                     "WHERE 1 = 1%2 WINDOW o AS (PARTITION BY P.Obj_ID ORDER BY P.Date_begin NULLS FIRST, %3)")
          .arg(table, sql.InBucket("P.Obj_ID"), sql.Bytes("P.ID"));
  const QString open = sql.SkipsRetired() ? QStringLiteral("1 = 1") : QStringLiteral("items.DDOut IS NULL");
  return {rows,
          {{QStringLiteral("периоды %1 идут друг за другом без разрывов и наложений").arg(table),
            QStringLiteral("items.ID"),
            QStringLiteral("CASE WHEN items.nextID IS NULL THEN NULL WHEN %1 THEN 1 ELSE 0 END")
                .arg(sql.SameInstant("items.Date_end", "items.nextBegin"))},
           {QStringLiteral("последний период %1 объекта кончается датой выбытия или открыт").arg(table),
            QStringLiteral("items.Obj_ID"),
            QStringLiteral("CASE WHEN items.nextID IS NOT NULL THEN NULL WHEN %1 THEN CASE WHEN items.Date_end IS "
                           "NULL THEN 1 ELSE 0 END WHEN %2 THEN 1 ELSE 0 END")
                .arg(open, sql.SameInstant("items.Date_end", "items.DDOut"))}},
          {}};
}
