#include "transfer/reconcile/CheckGroup.h"

#include "transfer/reconcile/ReconcileSql.h"

#include <algorithm>

QString CheckGroup::TallySql() const {
  QStringList figures;
  // One sum per check, so that its expression is worked out once per row:
  // an item that holds adds 1, one that fails adds 2^32.
  for (const CheckColumn& check : checks)
    figures << QStringLiteral("COALESCE(SUM(CASE (%1) WHEN 1 THEN 1 WHEN 0 THEN %2 END), 0)")
                   .arg(check.holds)
                   .arg(kFailingItem);
  for (const QString& sum : sums) figures << QStringLiteral("COALESCE(SUM(%1), 0)").arg(sum);
  return QStringLiteral("SELECT %1 FROM (%2) AS items").arg(figures.join(QStringLiteral(", ")), rows);
}

QString CheckGroup::FirstKeysSql(size_t check, const ReconcileSql& sql) const {
  const CheckColumn& column = checks[check];
  return QStringLiteral("SELECT failing FROM (SELECT %1 AS failing FROM (%2) AS items WHERE (%3) = 0) AS keyed "
                        "ORDER BY %4 LIMIT %5")
      .arg(column.key, rows, column.holds, sql.Bytes(QStringLiteral("failing")))
      .arg(kFirstKeys);
}

void GroupTally::Add(const GroupTally& other) {
  if (!added_) {
    *this = other;
    added_ = true;
    return;
  }
  for (size_t i = 0; i < holds.size(); ++i) {
    holds[i] += other.holds[i];
    fails[i] += other.fails[i];
    keys[i] += other.keys[i];
    // Keys in the order of their bytes, as each bucket gave its own.
    std::sort(keys[i].begin(), keys[i].end(),
              [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    if (keys[i].size() > kFirstKeys) keys[i] = keys[i].mid(0, kFirstKeys);
  }
  for (size_t i = 0; i < sums.size(); ++i) sums[i] += other.sums[i];
}
