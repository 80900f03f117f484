/*
 * Checks the period tables against the card records. Records lays each record beside the object's
 * previous one, and StartsPeriod turns a change between the two into a lookup of the matching
 * period row. Both checks and the month sum run over that single row set.
 */
#include "transfer/reconcile/CardRecordChecks.h"

#include "transfer/reconcile/ReconcileSql.h"

namespace {

QString Records(const ReconcileSql& sql) {
  const QString located = sql.Packed({"B.OwnNum", "S.Dep", "S.Fioid", "S.Bal"});
  const QString month = QStringLiteral("COALESCE(%1, '')").arg(sql.Month("S.Dch"));
  // The balance rule selects the rows while the period rule only sets inPeriods, because BF_S also
  // takes records of the disposal month, which start no period but must count in the month sum.
  return QStringLiteral(
             "SELECT S.UK, S.UC, S.Dch, CASE WHEN %1 THEN 1 ELSE 0 END AS inPeriods, %2 AS located, "
             "COALESCE(S.NACode, '') AS normed, %3 AS month, LAG(%3) OVER o AS priorMonth, "
             "LAG(%2) OVER o AS priorLocated, LAG(COALESCE(S.NACode, '')) OVER o AS priorNormed "
             "FROM %7 INNER JOIN BASFUND AS B ON S.UC = B.UC WHERE %4%5 "
             "WINDOW o AS (PARTITION BY S.UC ORDER BY S.Dch NULLS FIRST, %6)")
      .arg(sql.TakesPeriod("S", "B"), located, month, sql.TakesBalance("S", "B"), sql.InBucket("S.UC"),
           sql.Bytes("S.UK"), sql.Whole("BASFSUM", "S"));
}

// Whether a record that changes what `changed` compares has its period in
// the table, with the values `same` compares.
QString StartsPeriod(const QString& changed, const QString& table, const QString& same, const ReconcileSql& sql) {
  // Without a change the outer CASE gives NULL and the record is not counted: departments 5, 5, 7
  // require periods for the first and third records only. The first record is recognised by its
  // NULL priorMonth, since comparing with a NULL prior value is never true.
  return QStringLiteral(
             "CASE WHEN items.inPeriods = 1 AND (items.priorMonth IS NULL OR %1) THEN CASE WHEN EXISTS (SELECT 1 "
             "FROM %2 AS P WHERE P.ID = items.UK AND P.Obj_ID = items.UC AND %3 AND %4) THEN 1 ELSE 0 END END")
      .arg(changed, table, sql.SameInstant("P.Date_begin", "items.Dch"), same);
}

}  // namespace

CheckGroup CardRecordChecks::EveryChangeStartsPeriod(const ReconcileSql& sql) {
  // The order of the fields must match the packing in Records, or equal values would compare as
  // different.
  const QString located = sql.Packed({"P.Obj_Num", "P.Depo_ID", "P.Pers_ID", "P.Acc_ID"}) + " = items.located";
  return {Records(sql),
          {{QStringLiteral("каждое изменение инвентарного номера, подразделения, лица или счета в BASFSUM начинает "
                           "период BF_W"),
            QStringLiteral("items.UK"),
            StartsPeriod(QStringLiteral("items.located <> items.priorLocated"), QStringLiteral("BF_W"), located, sql)},
           {QStringLiteral("каждое изменение нормы в BASFSUM начинает период BF_H"), QStringLiteral("items.UK"),
            StartsPeriod(QStringLiteral("items.normed <> items.priorNormed"), QStringLiteral("BF_H"),
                         QStringLiteral("COALESCE(P.Norm_ID, '') = items.normed"), sql)}},
          {QStringLiteral("CASE WHEN items.priorMonth IS NULL OR items.month <> items.priorMonth THEN 1 ELSE 0 END")}};
}
