#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class TqorEngine;

// A new table of the chosen runs that already holds rows, and how many; of
// a table its steps write book by book, one book's rows.
struct HeldTable {
  QString table;
  QString book;  // empty: the table as a whole
  int64_t rows = 0;
};

// A new table of the chosen runs and the rows it holds, none when it cannot
// be counted (it is missing). Of a table its steps write book by book, the
// rows of each of those books as well, in the order the steps write them
// (none when they cannot be counted: the table then counts as a whole);
// rows of other books are no step's to replace.
struct CountedTable {
  QString table;
  std::optional<int64_t> rows;
  std::vector<HeldTable> books;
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

// "BF_O (3 записи), BF_Norm, книга «i» (38 записей), книга «c» (149 записей),
// BF_W (1 024 записи)".
QString HeldTablesText(const std::vector<HeldTable>& tables);
