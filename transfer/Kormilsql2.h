#pragma once

#include <QString>

// The query builders of the table transfers. They ignore their user pointer
// (the commander passes itself) and fill the text with their query.
class CkormilSQLStr {
 public:
  static bool ObjectsSql(void* user, QString& sql);
  static bool ObjectsTargetSql(void* user, QString& sql);
  static bool NormsSql(void* user, QString& sql);
  static bool NormsTargetSql(void* user, QString& sql);
  static bool ClassificationSql(void* user, QString& sql);
  static bool LocationsSql(void* user, QString& sql);
  static bool LocationsTargetSql(void* user, QString& sql);
  static bool NormHistorySql(void* user, QString& sql);
  static bool NormHistoryTargetSql(void* user, QString& sql);
  static bool BalancesSql(void* user, QString& sql);
  static bool BalancesTargetSql(void* user, QString& sql);
};
