/*
 * Runs a query into a row set and hands out its columns by name.
 */
#include "transfer/reconcile/LoadedTable.h"

#include "data/qor/TqorEngine.h"
#include "data/qor/TqorError.h"

#include <numeric>

LoadedTable::LoadedTable(TqorEngine& engine, const QString& sql) { engine.Select(sql, rows_); }

const QorColumn& LoadedTable::operator[](const char* name) const {
  const int column = rows_.IndexOf(QLatin1StringView(name));
  // A wrong column name stops the reconciliation here instead of reading column -1.
  if (column < 0) throw TqorError(QStringLiteral("в результате запроса сверки нет столбца %1").arg(QLatin1StringView(name)));
  return rows_.Column(column);
}

std::vector<uint32_t> LoadedTable::AllRows() const {
  std::vector<uint32_t> rows(Rows());
  std::iota(rows.begin(), rows.end(), 0u);
  return rows;
}
