/*
 * Builds one query that checks every code's place in the tree of BF_Norm and, over the same rows,
 * counts the level changes. kTree finds the ancestors of each subgroup in the flat list, kPlaced
 * looks a code up under them, and Starts marks where a level's key changes in the order WalkOrder
 * gives. EveryCodeInTree puts these parts together; the ReconcileSql passed in supplies only the
 * byte ordering of texts.
 */
#include "transfer/reconcile/ClassificationChecks.h"

#include "transfer/reconcile/ReconcileSql.h"

namespace {

// Each level 1-3 entry with the number of class groups and of groups up to
// it in tree order, and each subgroup with the names of its ancestors.
const char kTree[] =
    "WITH tree AS (SELECT ID, norm_Level, Name, "
    "SUM(CASE WHEN norm_Level = 1 THEN 1 ELSE 0 END) OVER (ORDER BY norm_Index ROWS UNBOUNDED PRECEDING) AS classNo, "
    "SUM(CASE WHEN norm_Level = 2 THEN 1 ELSE 0 END) OVER (ORDER BY norm_Index ROWS UNBOUNDED PRECEDING) AS groupNo "
    "FROM BF_Norm WHERE book_ID = 'c' AND norm_Level IN (1, 2, 3)), "
    "subgroups AS (SELECT S.ID, S.Name AS subgroup, G.Name AS grp, K.ID AS class FROM tree AS S "
    "INNER JOIN tree AS G ON G.norm_Level = 2 AND G.groupNo = S.groupNo AND G.classNo = S.classNo "
    "INNER JOIN tree AS K ON K.norm_Level = 1 AND K.classNo = S.classNo WHERE S.norm_Level = 3) ";

// COALESCE lets a null match an empty text, as = on a null is never true. The aliases C, CS, G and
// CG belong to the query in EveryCodeInTree, so the text works only inside it.
const char kPlaced[] =
    "CASE WHEN EXISTS (SELECT 1 FROM BF_Norm AS E INNER JOIN subgroups AS P ON P.ID = E.Name "
    "WHERE E.book_ID = 'c' AND E.norm_Level = -1 AND E.ID = C.ID AND COALESCE(E.Norm_Code, '') = COALESCE(C.Code, '') "
    "AND COALESCE(P.subgroup, '') = COALESCE(CS.SName, '') AND COALESCE(P.grp, '') = COALESCE(G.GName, '') "
    "AND P.class = CG.CGCode) THEN 1 ELSE 0 END";

// NULLS FIRST is written out because PostgreSQL puts nulls last in an ascending order.
QString WalkOrder(const ReconcileSql& sql) {
  QStringList terms;
  for (const char* text : {"CG.GNumber", "CG.GName"}) terms << sql.Bytes(text) + " NULLS FIRST";
  for (const char* number : {"CG.GMinPeriod", "CG.GMaxPeriod"}) terms << QString(number) + " NULLS FIRST";
  for (const char* text : {"G.GName", "CS.SName", "CS.Comment", "C.Code", "CG.CGCode", "G.New_ID", "CS.CSCode", "C.ID"})
    terms << sql.Bytes(text) + " NULLS FIRST";
  return terms.join(", ");
}

// 1 when the row's key of a level differs from the row's before it.
QString Starts(const QString& key) {
  // On the first row LAG gives null, the comparison is not true and ELSE counts a start: keys A,
  // A, B give 1, 0, 1.
  return QStringLiteral("CASE WHEN LAG(COALESCE(%1, '')) OVER o = COALESCE(%1, '') THEN 0 ELSE 1 END").arg(key);
}

}  // namespace

CheckGroup ClassificationChecks::EveryCodeInTree(const ReconcileSql& sql) {
  // The first row adds 3 to the sum, a further code of the same subgroup 0, and a new subgroup
  // within the same group 1.
  const QString rows =
      QString::fromLatin1(kTree) +
      QStringLiteral("SELECT C.ID AS code, %1 AS placed, %2 + %3 + %4 AS started FROM Classgroups AS CG "
                     "INNER JOIN Groups AS G ON CG.CGCode = G.CGCode INNER JOIN Classsubgroups AS CS ON G.New_ID = "
                     "CS.GroupID INNER JOIN Codes AS C ON C.Code_ID = CS.CSCode WINDOW o AS (ORDER BY %5)")
          .arg(QString::fromLatin1(kPlaced), Starts("CG.CGCode"), Starts("G.New_ID"), Starts("CS.CSCode"),
               WalkOrder(sql));
  return {rows,
          {{QStringLiteral("каждый код Codes стоит в дереве BF_Norm (книга «c») под своими подгруппой, группой и "
                           "классом"),
            QStringLiteral("code"), QStringLiteral("placed")}},
          {QStringLiteral("started")}};
}
