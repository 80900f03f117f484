#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class TqorEngine;

// A new table of the chosen runs that already holds rows, and how many.
struct HeldTable {
  QString table;
  int64_t rows = 0;
};

// The new tables the chosen runs write that are not empty, in the order the
// runs write them. A table that cannot be counted (it is missing) is left
// out: the checks before writing name it.
std::vector<HeldTable> HeldTargetRows(TqorEngine& engine, bool reference, bool cardFile);

// The rows a table holds, none when it cannot be counted.
std::optional<int64_t> RowsOf(TqorEngine& engine, const QString& table);

// "BF_O (3 записи), BF_W (1 024 записи)".
QString HeldTablesText(const std::vector<HeldTable>& tables);
