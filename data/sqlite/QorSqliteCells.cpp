/*
 * Gathers cells from the column store into windows of rows, ready to be bound to SQLite
 * statements. Two buffers take turns, one for even windows and one for odd; a small batch fills
 * them as its rows are asked for, a large one has a helper thread fill them while the caller
 * binds. The counters released_ and gathered_, guarded by one mutex, keep the two threads off the
 * same buffer, which relies on rows being asked for in order.
 */
#include "data/sqlite/QorSqliteCells.h"

#include <algorithm>

namespace {

// Cells fetched ahead of reading them.
constexpr size_t kAhead = 32;
// A batch of fewer windows is gathered as it is bound: a helper would cost
// more to start than it saves.
constexpr size_t kHelpedWindows = 8;

}  // namespace

BoundColumn BindingOf(const QorColumn& column) {
  switch (column.CellStorage()) {
    case QorColumn::Storage::Integer: return {&column, Binding::Integer};
    case QorColumn::Storage::Real:
      return {&column, column.Type() == TqorFieldType::DateTime ? Binding::DateTime : Binding::Real};
    case QorColumn::Storage::Text: break;
  }
  return {&column, Binding::Text};
}

BindCell CellOf(const BoundColumn& column, uint32_t row) {
  BindCell cell;
  const QorColumn& cells = *column.cells;
  cell.null = cells.IsNull(row);
  if (cell.null) return cell;
  switch (column.binding) {
    case Binding::Integer: cell.integer = cells.IntegerAt(row); break;
    case Binding::Real:
    case Binding::DateTime: cell.real = cells.RealAt(row); break;
    case Binding::Text: cell.text = cells.TextAt(row); break;
  }
  return cell;
}

void CellWindow::Fill(const std::vector<uint32_t>& rows, size_t first, size_t count) {
  first_ = first;
  for (size_t c = 0; c < columns_.size(); ++c) {
    std::vector<BindCell>& cells = cells_[c];
    cells.resize(count);
    const QorColumn& column = *columns_[c].cells;
    const bool text = columns_[c].binding == Binding::Text;
    for (size_t i = 0; i < count; ++i) {
      // At i = 100 the cell of row 132 is asked for, and the text of row 116, whose own cell was
      // asked for at i = 84.
      if (i + kAhead < count) column.Prefetch(rows[first + i + kAhead]);
      if (text && i + kAhead / 2 < count) column.PrefetchText(rows[first + i + kAhead / 2]);
      cells[i] = CellOf(columns_[c], rows[first + i]);
    }
  }
}

CellWindows::CellWindows(const std::vector<BoundColumn>& columns, const std::vector<uint32_t>& rows, size_t count,
                         size_t windowRows)
    : rows_(rows),
      count_(count),
      windowRows_(windowRows),
      windows_((count + windowRows - 1) / windowRows),
      buffers_{CellWindow(columns), CellWindow(columns)} {
  // Started last, when the members it uses are ready. With windows of 2048 rows a helper starts
  // from 14337 rows, which make 8 windows.
  if (windows_ >= kHelpedWindows) helper_ = std::thread([this] { Gather(); });
}

CellWindows::~CellWindows() {
  if (!helper_.joinable()) return;
  {
    // Set under the lock, so that a helper about to wait cannot miss it and leave the join
    // hanging.
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  helper_.join();
}

size_t CellWindows::Rows(size_t window) const { return std::min(windowRows_, count_ - window * windowRows_); }

const CellWindow& CellWindows::For(size_t row) {
  const size_t window = row / windowRows_;
  CellWindow& buffer = buffers_[window % 2];
  if (window == current_) return buffer;
  current_ = window;
  if (!helper_.joinable()) {
    buffer.Fill(rows_, window * windowRows_, Rows(window));
    return buffer;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  released_ = window;  // the window before is bound: its buffer takes the one after
  changed_.notify_all();
  changed_.wait(lock, [&] { return gathered_ > window || failure_; });
  if (failure_) std::rethrow_exception(failure_);
  return buffer;
}

void CellWindows::Gather() {
  try {
    for (size_t window = 0; window < windows_; ++window) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // With released_ at 3, window 4 may be filled but 5 waits: it shares its buffer with 3,
        // still being bound.
        changed_.wait(lock, [&] { return quit_ || window < released_ + 2; });
        if (quit_) return;
      }
      buffers_[window % 2].Fill(rows_, window * windowRows_, Rows(window));
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        gathered_ = window + 1;
      }
      changed_.notify_all();
    }
  } catch (...) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // An exception leaving the thread's function would end the program; it is kept for For to
    // rethrow on the binding thread.
    failure_ = std::current_exception();
    changed_.notify_all();
  }
}
