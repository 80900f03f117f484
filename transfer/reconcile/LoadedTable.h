#pragma once

#include "data/store/QorRowSet.h"

#include <QString>

#include <cstdint>
#include <vector>

class TqorEngine;

// The rows of one query of the reconciliation, read whole into the typed
// store of the dataset layer: each table is read once, in whatever order
// the engine gives its rows fastest, and put in order here.
class LoadedTable {
 public:
  // Throws TqorError when the query fails.
  LoadedTable(TqorEngine& engine, const QString& sql);

  // A column the query names; throws TqorError for one it does not.
  const QorColumn& operator[](const char* name) const;
  uint32_t Rows() const { return rows_.RowCount(); }
  std::vector<uint32_t> AllRows() const;
  // Keeps the rows given, in that order (see QorRowSet::Reorder).
  void Reorder(const std::vector<uint32_t>& order) { rows_.Reorder(order); }

 private:
  QorRowSet rows_;
};
