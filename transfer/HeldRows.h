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

// A new table of the chosen runs and the rows it holds, none when it cannot
// be counted (it is missing).
struct CountedTable {
  QString table;
  std::optional<int64_t> rows;
};

// The new tables the chosen runs write, in the order the runs write them,
// each counted. A table that another program or session keeps locked past
// the engine's wait throws TqorLockError: the command could not write it.
std::vector<CountedTable> TargetRows(TqorEngine& engine, bool reference, bool cardFile);

// Those that are not empty. A table that cannot be counted is left out: the
// checks before writing name it.
std::vector<HeldTable> HeldOf(const std::vector<CountedTable>& tables);

// The new tables the chosen runs write that are not empty, in the order the
// runs write them.
std::vector<HeldTable> HeldTargetRows(TqorEngine& engine, bool reference, bool cardFile);

// The rows a table holds, none when it cannot be counted.
std::optional<int64_t> RowsOf(TqorEngine& engine, const QString& table);

// "BF_O (3 записи), BF_W (1 024 записи)".
QString HeldTablesText(const std::vector<HeldTable>& tables);
