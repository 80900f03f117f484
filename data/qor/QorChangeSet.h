#pragma once

#include "data/store/QorRowSet.h"
#include "data/qor/TqorError.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <vector>

// The net effect of a table's pending changes, grouped into batches of one
// kind of statement each, so that an engine prepares one statement per batch
// and binds every row's values to it.
struct QorChangeBatch {
  enum class Kind { Delete, Update, Insert };

  Kind kind = Kind::Insert;
  // Insert: the columns to name (those that were set); Update: the columns to
  // set (those that changed); Delete: none.
  std::vector<int> columns;
  // Insert and Update: the rows of the row set that hold the new values.
  std::vector<uint32_t> rows;
  // Update and Delete: the rows that hold the original key value.
  std::vector<uint32_t> keyRows;
};

struct QorChangeSet {
  const QorRowSet* rows = nullptr;
  // The table to store into, as the program names it; engines find the
  // database's own spelling of it in the database's metadata.
  QString table;
  int keyColumn = -1;  // column of the key field in rows, -1 without one
  // Deletes first, then updates, then inserts.
  std::vector<QorChangeBatch> batches;
  // The rows the table holds are deleted first, in the same transaction:
  // the rows stored replace them. Every row, or with a scope column only
  // those whose value in it (named as the table spells the column of that
  // index in rows) equals scopeValue, bound, never spliced; the others stay.
  bool replacesAll = false;
  int scopeColumn = -1;
  QString scopeValue;

  bool Empty() const { return batches.empty() && !replacesAll; }

  // The rows the batches store, update or delete.
  uint64_t RowCount() const {
    uint64_t count = 0;
    for (const QorChangeBatch& batch : batches)
      count += batch.kind == QorChangeBatch::Kind::Delete ? batch.keyRows.size() : batch.rows.size();
    return count;
  }

  // The columns any batch names, the key among them where updates or
  // deletes find their rows by it, and the scope column of a replacement,
  // each once, in column order. Throws TqorError for updates or deletes
  // without a key column.
  std::vector<int> UsedColumns() const {
    std::vector<int> used;
    if (replacesAll && scopeColumn >= 0) used.push_back(scopeColumn);
    for (const QorChangeBatch& batch : batches) {
      used.insert(used.end(), batch.columns.begin(), batch.columns.end());
      if (batch.kind == QorChangeBatch::Kind::Insert) continue;
      if (keyColumn < 0) throw TqorError(QStringLiteral("Сохранение в %1: не задано ключевое поле").arg(table));
      used.push_back(keyColumn);
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    return used;
  }
};
