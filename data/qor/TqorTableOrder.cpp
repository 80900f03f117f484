// The table component's order: the rows in the order of IndexFieldNames,
// the links of live positions, and the numbering of rows.
#include "data/qor/TqorTable.h"

#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorError.h"

#include <algorithm>

// ---------------------------------------------------------------- order

void TqorTable::RebuildOrder(const std::vector<uint32_t>& rows, uint32_t keepRow) {
  const auto count = static_cast<int32_t>(rows.size());
  order_.clear();
  next_.clear();
  prev_.clear();
  linked_ = false;
  positions_ = count;
  fenwick_.clear();
  fenwickBuilt_ = false;
  current_ = kNone;
  ordered_ = false;
  for (int32_t p = 0; p < count && !ordered_; ++p) ordered_ = rows[static_cast<size_t>(p)] != static_cast<uint32_t>(p);
  for (int32_t p = 0; p < count; ++p) {
    if (ordered_) order_.push_back(rows[static_cast<size_t>(p)]);
    if (rows[static_cast<size_t>(p)] == keepRow && current_ == kNone) current_ = p;
  }
  head_ = count > 0 ? 0 : kNone;
  tail_ = count > 0 ? count - 1 : kNone;
  live_ = count;
  if (current_ == kNone) current_ = head_;
  rank_ = current_ == kNone ? 0 : current_ + 1;
  bof_ = eof_ = (count == 0);
  Invalidate();
}

void TqorTable::MakeOrdered() {
  if (ordered_) return;
  order_.clear();
  for (int32_t p = 0; p < positions_; ++p) order_.push_back(static_cast<uint32_t>(p));
  ordered_ = true;
}

void TqorTable::MakeLinked() {
  if (linked_) return;
  next_.clear();
  prev_.clear();
  for (int32_t p = 0; p < positions_; ++p) {
    next_.push_back(p + 1 < positions_ ? p + 1 : kNone);
    prev_.push_back(p - 1);
  }
  linked_ = true;
}

void TqorTable::SetRowAt(int32_t position, uint32_t row) {
  if (!ordered_ && row == static_cast<uint32_t>(position)) return;
  MakeOrdered();
  order_[static_cast<size_t>(position)] = row;
}

void TqorTable::BuildFenwick() {
  const int32_t count = positions_;
  fenwick_.assign(static_cast<size_t>(count), 0);
  for (int32_t p = head_; p != kNone; p = NextOf(p)) fenwick_[static_cast<size_t>(p)] = 1;
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t parent = i + (i & -i);
    if (parent <= count) fenwick_[static_cast<size_t>(parent - 1)] += fenwick_[static_cast<size_t>(i - 1)];
  }
  fenwickBuilt_ = true;
}

void TqorTable::FenwickAdd(int32_t position, int delta) {
  if (!fenwickBuilt_) return;
  const auto size = static_cast<int32_t>(fenwick_.size());
  for (int32_t i = position + 1; i <= size; i += i & -i) fenwick_[static_cast<size_t>(i - 1)] += delta;
}

int TqorTable::FenwickPrefix(int32_t count) const {
  int sum = 0;
  for (int32_t i = count; i > 0; i -= i & -i) sum += fenwick_[static_cast<size_t>(i - 1)];
  return sum;
}

void TqorTable::Unlink(int32_t position) {
  MakeLinked();
  const int32_t before = prev_[static_cast<size_t>(position)];
  const int32_t after = next_[static_cast<size_t>(position)];
  if (before != kNone) next_[static_cast<size_t>(before)] = after; else head_ = after;
  if (after != kNone) prev_[static_cast<size_t>(after)] = before; else tail_ = before;
  FenwickAdd(position, -1);
  --live_;
}

int32_t TqorTable::LinkAtEnd(uint32_t row) {
  const int32_t position = positions_;
  if (!ordered_ && row != static_cast<uint32_t>(position)) MakeOrdered();
  if (ordered_) order_.push_back(row);
  ++positions_;
  if (linked_) {
    next_.push_back(kNone);
    prev_.push_back(tail_);
    if (tail_ != kNone) next_[static_cast<size_t>(tail_)] = position;
  }
  if (tail_ == kNone) head_ = position;
  tail_ = position;
  if (fenwickBuilt_) {
    // The new tree node covers the positions (i - lowbit(i), i], itself included.
    const int32_t i = position + 1;
    fenwick_.push_back(1 + FenwickPrefix(i - 1) - FenwickPrefix(i - (i & -i)));
  }
  ++live_;
  return position;
}

uint64_t TqorTable::LoadSequence(uint32_t row) const {
  const auto origin = originOf_.find(row);
  return origin != originOf_.end() ? origin->second : row;
}

std::vector<int> TqorTable::SortColumns() const {
  std::vector<int> columns;
  for (const QString& name : SplitNames(indexFieldNames_)) {
    const int column = rows_.IndexOf(name);
    if (column < 0) break;  // the order of the query from here on
    columns.push_back(column);
  }
  return columns;
}

TqorTable::RowOrder TqorTable::CurrentOrder() const {
  const std::vector<int> index = SortColumns();
  RowOrder order{index, index.size()};
  if (index.empty()) return order;
  for (int column = 0; column < rows_.ColumnCount(); ++column)
    if (std::find(index.begin(), index.end(), column) == index.end()) order.columns.push_back(column);
  return order;
}

int TqorTable::CompareIn(const RowOrder& order, size_t count, uint32_t a, uint32_t b) const {
  for (size_t i = 0; i < count; ++i) {
    const int c = rows_.Column(order.columns[i]).Compare(a, b);
    if (c != 0) return c;
  }
  return 0;
}

bool TqorTable::Precedes(const RowOrder& order, uint32_t a, uint32_t b) const {
  // Rows mostly differ in the first index field: the other columns are
  // only read for the rare rows equal in all before them.
  const int c = CompareIn(order, order.columns.size(), a, b);
  return c != 0 ? c < 0 : LoadSequence(a) < LoadSequence(b);
}

bool TqorTable::StandsBefore(const RowOrder& order, uint32_t a, uint32_t b) const {
  const bool appendedA = rowState_[a] == RowState::Inserted, appendedB = rowState_[b] == RowState::Inserted;
  if (appendedA != appendedB) return appendedB;
  if (appendedA) return LoadSequence(a) < LoadSequence(b);
  return Precedes(order, a, b);
}

void TqorTable::EnsureOrder() {
  if (!sortPending_) return;
  sortPending_ = false;
  try {
    Sort();
  } catch (...) {
    sortPending_ = true;  // a sort that was stopped is still due
    throw;
  }
}

namespace {

// Asks the progress whether the command is stopped once every so many
// comparisons of a sort: a sort of millions of rows is stopped within
// milliseconds, at the cost of a count per comparison.
class SortStopPoll {
 public:
  explicit SortStopPoll(const QorProgress* progress) : progress_(progress) {}
  void Compared() {
    if (++compared_ % kEvery == 0 && progress_ != nullptr) progress_->StopPoint();
  }

 private:
  static constexpr uint32_t kEvery = 1u << 16;
  const QorProgress* progress_;
  uint32_t compared_ = 0;
};

}  // namespace

void TqorTable::SortLoaded(std::vector<uint32_t>& rows, const RowOrder& order, const QorProgress* progress) const {
  SortStopPoll poll(progress);
  const auto before = [&](uint32_t a, uint32_t b) {
    poll.Compared();
    return Precedes(order, a, b);
  };
  // Results usually arrive in the asked order already: one pass tells.
  if (std::is_sorted(rows.begin(), rows.end(), before)) return;
  // An engine ordering by the index fields leaves only rows equal in them
  // out of order, in short runs that are cheaper to sort one by one.
  const auto keyBefore = [&](uint32_t a, uint32_t b) {
    poll.Compared();
    return CompareIn(order, order.indexFields, a, b) < 0;
  };
  if (!std::is_sorted(rows.begin(), rows.end(), keyBefore)) {
    std::sort(rows.begin(), rows.end(), before);
    return;
  }
  const auto keysDiffer = [&](uint32_t a, uint32_t b) { return CompareIn(order, order.indexFields, a, b) != 0; };
  for (auto first = rows.begin(); first != rows.end();) {
    const auto last = std::adjacent_find(first, rows.end(), keysDiffer);  // the last row of the run
    const auto end = last == rows.end() ? last : last + 1;
    std::sort(first, end, before);
    first = end;
  }
}

namespace {

// Tells the engine's progress listener that a table is being put in order,
// and then that it is done, however the sort ends.
class SortReport {
 public:
  SortReport(const TqorDatabase* database, uint64_t rows)
      : progress_(database != nullptr && database->Engine() != nullptr ? &database->Engine()->Progress() : nullptr) {
    if (progress_ != nullptr) progress_->SortBegins(rows);
  }
  ~SortReport() {
    if (progress_ != nullptr) progress_->SortEnds();
  }
  const QorProgress* Progress() const { return progress_; }
  SortReport(const SortReport&) = delete;
  SortReport& operator=(const SortReport&) = delete;

 private:
  QorProgress* progress_;
};

}  // namespace

void TqorTable::Sort() {
  const SortReport report(database_ != nullptr ? database_ : qorDB, static_cast<uint64_t>(live_));
  const RowOrder order = CurrentOrder();
  std::vector<uint32_t> loaded, appended;
  loaded.reserve(static_cast<size_t>(live_));
  for (int32_t p = head_; p != kNone; p = NextOf(p)) {
    const uint32_t row = RowAt(p);
    (rowState_[row] == RowState::Inserted ? appended : loaded).push_back(row);
  }
  SortLoaded(loaded, order, report.Progress());
  const uint32_t keep = current_ != kNone ? RowAt(current_) : 0;
  loaded.insert(loaded.end(), appended.begin(), appended.end());
  RebuildOrder(loaded, keep);
}

void TqorTable::SetIndexFieldNames(const QString& names) {
  indexFieldNames_ = names;
  if (!Active()) return;
  CheckBrowseMode();
  // The rows are put in the new order when something first depends on it;
  // a search by the order's own fields does not, which spares sorting a
  // large table that is only searched by key.
  sortPending_ = true;
  bof_ = eof_ = live_ == 0;
  Invalidate();
}
