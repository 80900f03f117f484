/*
 * Concatenates the table name unquoted, exactly as the caller spells it.
 */
#include "data/SqlBuilder.h"

bool SelectAllFrom(void* /*user*/, const QString& table, QString& sql) {
  if (table.isEmpty()) return false;
  sql = QStringLiteral("SELECT * FROM ") + table;
  return true;
}
