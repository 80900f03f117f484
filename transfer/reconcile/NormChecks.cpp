#include "transfer/reconcile/NormChecks.h"

CheckGroup NormChecks::EveryEntryMoved(const ReconcileSql& /*sql*/) {
  // The place counts the joined entries in the order of the list.
  return {QStringLiteral("SELECT N.NACode, ROW_NUMBER() OVER (ORDER BY G.GIndex) AS place "
                         "FROM INFONAG AS G INNER JOIN INFONA AS N ON G.NACode = N.NACode"),
          {{QStringLiteral("каждая запись INFONAG с нормой из INFONA есть в BF_Norm (книга «i»)"),
            QStringLiteral("NACode"),
            QStringLiteral("CASE WHEN EXISTS (SELECT 1 FROM BF_Norm AS E WHERE E.book_ID = 'i' AND E.ID = "
                           "items.NACode AND E.norm_Index = items.place) THEN 1 ELSE 0 END")}},
          {}};
}
