/*
 * Supplies the query texts with which the table transfers open their source and target. The joined
 * source queries also fix the row order the passes walk in, while the target queries read one
 * whole BF_ table through SelectAllFrom. The builders share no state; each is handed a text to
 * fill and returns a bool, so it can serve as the sourceSql or targetSql of TransferTables.
 */
#include "transfer/Kormilsql2.h"

#include "data/SqlBuilder.h"

bool CkormilSQLStr::ObjectsSql(void* user, QString& sql) { return SelectAllFrom(user, QStringLiteral("BASFUND"), sql); }

bool CkormilSQLStr::ObjectsTargetSql(void* user, QString& sql) { return SelectAllFrom(user, QStringLiteral("BF_O"), sql); }

bool CkormilSQLStr::NormsSql(void* /*user*/, QString& sql) {
  // The inner join leaves out INFONAG entries whose NACode has no row in INFONA.
  sql = QStringLiteral("SELECT G.GName, N.WType, N.WValue, N.WCipher, G.GLevel, G.GIndex, N.SCipher, N.Years, N.NACode")
        + QStringLiteral("\r\n FROM INFONAG AS G INNER JOIN INFONA AS N ON G.NACode = N.NACode")
        + QStringLiteral("\r\n ORDER BY G.GIndex");
  return true;
}

bool CkormilSQLStr::NormsTargetSql(void* user, QString& sql) { return SelectAllFrom(user, QStringLiteral("BF_Norm"), sql); }

bool CkormilSQLStr::ClassificationSql(void* /*user*/, QString& sql) {
  // Classgroups and Groups both have a GName, hence the aliases Name1 and Name2. The inner joins
  // give one row per code, so a group or subgroup without codes yields none; the sort keeps rows
  // with equal upper levels together.
  sql = QStringLiteral("SELECT CG.GNumber, CG.GName AS Name1, CG.GMinPeriod, CG.GMaxPeriod, G.GName AS Name2, "
                       "CS.SName AS Name3, CS.Comment, C.Code, CG.CGCode AS Level1_ID, G.New_ID AS Level2_ID, "
                       "CS.CSCode AS Level3_ID, C.ID AS Level4_ID")
        + QStringLiteral("\r\n FROM Codes AS C INNER JOIN ((Classgroups AS CG INNER JOIN Groups AS G ON CG.CGCode = "
                         "G.CGCode) INNER JOIN Classsubgroups AS CS ON G.New_ID = CS.GroupID) ON C.Code_ID = CS.CSCode")
        + QStringLiteral("\r\n ORDER BY CG.GNumber, G.GName, CS.SName, C.Code");
  return true;
}

bool CkormilSQLStr::LocationsSql(void* /*user*/, QString& sql) {
  // Sorting by UC, then Dch keeps an object's records together in date order, which
  // TransferPeriods needs as it compares each record with the last period start.
  sql = QStringLiteral("SELECT W.UK, W.UC, W.Dch, W.Dep, W.Fioid, W.Bal, B.OwnNum, B.DDInp, B.DDOut")
        + QStringLiteral("\r\n FROM BASFSUM AS W INNER JOIN BASFUND AS B ON W.UC = B.UC")
        + QStringLiteral("\r\n ORDER BY W.UC, W.Dch");
  return true;
}

bool CkormilSQLStr::LocationsTargetSql(void* user, QString& sql) { return SelectAllFrom(user, QStringLiteral("BF_W"), sql); }

bool CkormilSQLStr::NormHistorySql(void* /*user*/, QString& sql) {
  // The left join keeps card records whose NACode is not in INFONA, with null norm fields; an
  // inner join would drop them and their period starts.
  sql = QStringLiteral("SELECT W.UK, W.UC, W.Dch, W.NACode, B.DDInp, B.DDOut, I.WType, I.WValue, I.WCipher, I.SCipher")
        + QStringLiteral("\r\n FROM (BASFSUM AS W INNER JOIN BASFUND AS B ON W.UC = B.UC) LEFT JOIN INFONA AS I ON "
                         "W.NACode = I.NACode")
        + QStringLiteral("\r\n ORDER BY W.UC, W.Dch");
  return true;
}

bool CkormilSQLStr::NormHistoryTargetSql(void* user, QString& sql) { return SelectAllFrom(user, QStringLiteral("BF_H"), sql); }

bool CkormilSQLStr::BalancesSql(void* /*user*/, QString& sql) {
  // SumTStart is worked out per row: SumT 1200 and SumM 100 give 1100. CostStart is BalCost under
  // a second name.
  sql = QStringLiteral("SELECT S.UK, S.UC, S.Dch, S.SumT, S.SumM, S.BalCost, S.SumT-S.SumM AS SumTStart, "
                       "S.BalCost AS CostStart, B.DDOut")
        + QStringLiteral("\r\n FROM BASFSUM AS S INNER JOIN BASFUND AS B ON S.UC = B.UC")
        + QStringLiteral("\r\n ORDER BY S.UC, S.Dch");
  return true;
}

bool CkormilSQLStr::BalancesTargetSql(void* user, QString& sql) { return SelectAllFrom(user, QStringLiteral("BF_S"), sql); }
