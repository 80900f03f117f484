#pragma once

#include "data/store/QorColumn.h"

#include <QAnyStringView>
#include <QString>

#include <memory>
#include <vector>

// The typed rows of one query result: its columns, all of the same length.
// Row sets can share columns (Share): a column shared is copied when one
// of them first changes it, so that the others never see the change.
class QorRowSet {
 public:
  int AddColumn(const QString& name, TqorFieldType type);
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  // A column to change: one this row set shares is copied first.
  QorColumn& Column(int index) {
    auto& column = columns_[static_cast<size_t>(index)];
    if (column.use_count() > 1) Unshare(column);
    return *column;
  }
  const QorColumn& Column(int index) const { return *columns_[static_cast<size_t>(index)]; }
  // A row set of the given columns of this one, in the order given, with
  // their names and origins: the cells are shared, not copied.
  QorRowSet Share(const std::vector<int>& columns) const;
  // The relation a column was read from, where the engine can tell, as the
  // engine names it ("pg:16384"); empty otherwise.
  void SetColumnOrigin(int index, QString origin);
  QString ColumnOrigin(int index) const;
  // Case-insensitive; -1 when there is no such column.
  int IndexOf(QAnyStringView name) const;
  uint32_t RowCount() const { return columns_.empty() ? 0 : columns_.front()->Size(); }
  // Appends a row of nulls and returns its number.
  uint32_t AppendNullRow();
  // Appends a copy of a row and returns its number.
  uint32_t AppendCopy(uint32_t row);
  // Keeps the rows given, in the order given: row i becomes what row
  // order[i] was. One column is copied at a time, so the memory it takes
  // beyond the rows' is that of one column; reading rows in their new order
  // then reads each column straight through.
  void Reorder(const std::vector<uint32_t>& order);
  void Clear() {
    columns_.clear();
    asciiNames_.clear();
    slots_.clear();
    origins_.clear();
  }
  size_t BytesUsed() const;

 private:
  std::vector<std::shared_ptr<QorColumn>> columns_;
  // Lower-case ASCII spellings of the column names (empty for a name with
  // other characters): the program names its fields in ASCII, and comparing
  // bytes is much cheaper than folding letter case of any script.
  std::vector<QByteArray> asciiNames_;
  // Open addressing over the ASCII names by their hash: the column number
  // plus one, 0 for a free slot. Fields are looked up by name on every row,
  // so this lookup is one hash and one comparison.
  std::vector<int> slots_;
  std::vector<QString> origins_;  // by column, as far as any is known

  void RebuildSlots();
  static void Unshare(std::shared_ptr<QorColumn>& column);
};
