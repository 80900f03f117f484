#pragma once

#include "data/store/QorColumn.h"

#include <QByteArrayView>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// The cells of a save as SQLite's statements bind them, gathered ahead of
// binding.

// How many rows' cells are gathered ahead of binding them.
constexpr size_t kWindowRows = 2048;

// How one column's cells are bound, decided once per batch.
enum class Binding : uint8_t { Integer, Real, DateTime, Text };

struct BoundColumn {
  const QorColumn* cells;
  Binding binding;
};

BoundColumn BindingOf(const QorColumn& column);

// One cell as it is bound: null, or its number, or where its text lies (in
// the store, which does not change while the statement runs).
struct BindCell {
  bool null = true;
  qint64 integer = 0;
  double real = 0.0;
  QByteArrayView text;
};

BindCell CellOf(const BoundColumn& column, uint32_t row);

// The cells of the next rows to bind. Rows saved in key order lie all over
// the store; gathering a window of them one column at a time keeps each
// read within one column instead of jumping across all of them per row.
// Each read is asked for ahead: a cell far ahead, and a text's bytes, which
// SQLite copies when it makes the row, when its reference has arrived.
class CellWindow {
 public:
  explicit CellWindow(const std::vector<BoundColumn>& columns) : columns_(columns), cells_(columns.size()) {}

  void Fill(const std::vector<uint32_t>& rows, size_t first, size_t count);
  const BindCell& Cell(size_t column, size_t row) const { return cells_[column][row - first_]; }

 private:
  const std::vector<BoundColumn>& columns_;
  std::vector<std::vector<BindCell>> cells_;
  size_t first_ = 0;
};

// The windows of a whole batch, in order. A large batch has the window
// after the one being bound gathered by a helper thread meanwhile, so that
// gathering cells from all over the store and SQLite's making of rows take
// turns no more: the helper only reads the store, which nothing changes
// while the batch is saved, and writes only the window the binding is not
// reading.
class CellWindows {
 public:
  CellWindows(const std::vector<BoundColumn>& columns, const std::vector<uint32_t>& rows, size_t count,
              size_t windowRows);
  ~CellWindows();
  CellWindows(const CellWindows&) = delete;
  CellWindows& operator=(const CellWindows&) = delete;

  // The window that holds the row, the rows being asked for in order;
  // valid until a row of a later window is asked for.
  const CellWindow& For(size_t row);

 private:
  void Gather();
  size_t Rows(size_t window) const;

  const std::vector<uint32_t>& rows_;
  const size_t count_;
  const size_t windowRows_;
  const size_t windows_;
  CellWindow buffers_[2];
  size_t current_ = SIZE_MAX;  // the window being bound

  // Shared with the helper.
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t released_ = 0;  // windows before this one are bound: their buffers can be filled again
  size_t gathered_ = 0;  // windows before this one are filled
  bool quit_ = false;
  std::exception_ptr failure_;
  std::thread helper_;
};
