/*
 * Builds one SELECT with a COUNT(*) subquery per table, tying count and sum together by the
 * table's index.
 */
#include "transfer/reconcile/TableCounts.h"

CheckGroup TableCounts::RowsOf(const QStringList& tables) {
  QStringList counts, sums;
  for (qsizetype i = 0; i < tables.size(); ++i) {
    counts << QStringLiteral("(SELECT COUNT(*) FROM %1) AS rows%2").arg(tables[i]).arg(i);
    sums << QStringLiteral("items.rows%1").arg(i);
  }
  return {QStringLiteral("SELECT %1").arg(counts.join(", ")), {}, sums};
}
