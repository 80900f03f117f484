/*
 * Compares the objects of BASFUND and BF_O in both directions, each function listing one side's
 * keys with a flag for whether the other side has them.
 */
#include "transfer/reconcile/ObjectChecks.h"

#include "transfer/reconcile/ReconcileSql.h"

CheckGroup ObjectChecks::EveryObjectMoved(const ReconcileSql& sql) {
  return {QStringLiteral("SELECT B.UC, CASE WHEN EXISTS (SELECT 1 FROM BF_O AS O WHERE O.ID = B.UC) THEN 1 ELSE 0 END "
                         "AS moved FROM BASFUND AS B WHERE %1")
              .arg(sql.TakesObject(QStringLiteral("B"))),
          {{QStringLiteral("каждый объект BASFUND есть в BF_O"), QStringLiteral("UC"), QStringLiteral("moved")}},
          {}};
}

CheckGroup ObjectChecks::NothingElse(const ReconcileSql& sql) {
  // The transfer's condition stands inside EXISTS, so with disposed objects left out, a disposed
  // one found in BF_O counts as failing.
  return {QStringLiteral("SELECT O.ID, CASE WHEN EXISTS (SELECT 1 FROM BASFUND AS B WHERE B.UC = O.ID AND %1) THEN 1 "
                         "ELSE 0 END AS known FROM BF_O AS O")
              .arg(sql.TakesObject(QStringLiteral("B"))),
          {{QStringLiteral("в BF_O нет объектов не из BASFUND"), QStringLiteral("ID"), QStringLiteral("known")}},
          {}};
}
