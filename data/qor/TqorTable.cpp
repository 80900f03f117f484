#include "data/qor/TqorTable.h"

#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorError.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <map>

namespace {

QStringList SplitNames(const QString& names) {
  QStringList out;
  for (const QString& part : names.split(QLatin1Char(';'))) {
    const QString name = part.trimmed();
    if (!name.isEmpty()) out << name;
  }
  return out;
}

size_t HashCell(const QorColumn& column, uint32_t row) {
  if (column.CellStorage() == QorColumn::Storage::Text && !column.IsNull(row))
    return qHash(column.TextAt(row), 0);
  return qHash(QByteArrayView(column.TextFormAt(row)), 0);
}

size_t Combine(size_t seed, size_t hash) {
  return seed ^ (hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

TqorTable::TqorTable(TqorDatabase* database) : database_(database) {}

TqorDatabase& TqorTable::Database() const {
  TqorDatabase* db = database_ != nullptr ? database_ : qorDB;
  if (db == nullptr) throw TqorError(QStringLiteral("Нет подключения к базе данных"));
  return *db;
}

void TqorTable::RequireActive() const {
  if (!Active()) throw TqorError(QStringLiteral("Таблица не открыта"));
}

void TqorTable::SetSQL(const QString& text) {
  Close();
  sql_ = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
}

// ---------------------------------------------------------------- open, close

void TqorTable::Open() {
  if (Active()) return;
  QorRowSet rows;
  Database().ConnectedEngine().Select(sql_.join(QLatin1Char('\n')), rows);
  rows_ = std::move(rows);
  const uint32_t count = rows_.RowCount();
  rowState_.assign(count, RowState::Clean);
  assigned_.clear();
  assigned_.resize(static_cast<size_t>(rows_.ColumnCount()));
  originOf_.clear();
  pending_ = false;
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  RebuildOrder(order, 0);
  state_ = State::Browse;
  if (!SplitNames(indexFieldNames_).isEmpty()) Sort();
  First();
}

void TqorTable::Close() {
  state_ = State::Inactive;
  sortPending_ = false;
  rows_.Clear();
  rowState_.clear();
  assigned_.clear();
  originOf_.clear();
  order_.clear();
  next_.clear();
  prev_.clear();
  positions_ = 0;
  ordered_ = linked_ = false;
  fenwick_.clear();
  fenwickBuilt_ = false;
  head_ = tail_ = current_ = kNone;
  live_ = 0;
  rank_ = 0;
  bof_ = eof_ = true;
  pending_ = false;
  editBackup_.clear();
  Invalidate();
  findSlots_.clear();
}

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
  Sort();
}

void TqorTable::SortLoaded(std::vector<uint32_t>& rows, const RowOrder& order) const {
  const auto before = [&](uint32_t a, uint32_t b) { return Precedes(order, a, b); };
  // Results usually arrive in the asked order already: one pass tells.
  if (std::is_sorted(rows.begin(), rows.end(), before)) return;
  // An engine ordering by the index fields leaves only rows equal in them
  // out of order, in short runs that are cheaper to sort one by one.
  const auto keyBefore = [&](uint32_t a, uint32_t b) { return CompareIn(order, order.indexFields, a, b) < 0; };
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

void TqorTable::Sort() {
  const RowOrder order = CurrentOrder();
  std::vector<uint32_t> loaded, appended;
  loaded.reserve(static_cast<size_t>(live_));
  for (int32_t p = head_; p != kNone; p = NextOf(p)) {
    const uint32_t row = RowAt(p);
    (rowState_[row] == RowState::Inserted ? appended : loaded).push_back(row);
  }
  SortLoaded(loaded, order);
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

// ---------------------------------------------------------------- navigation

void TqorTable::CheckBrowseMode() {
  if (state_ == State::Edit || state_ == State::Insert) Post();
}

void TqorTable::First() {
  RequireActive();
  CheckBrowseMode();
  EnsureOrder();
  current_ = head_;
  rank_ = current_ == kNone ? 0 : 1;
  bof_ = true;
  eof_ = current_ == kNone;
}

void TqorTable::Last() {
  RequireActive();
  CheckBrowseMode();
  EnsureOrder();
  current_ = tail_;
  rank_ = live_;
  eof_ = true;
  bof_ = current_ == kNone;
}

void TqorTable::Next() {
  RequireActive();
  CheckBrowseMode();
  EnsureOrder();
  bof_ = false;
  if (current_ == kNone || NextOf(current_) == kNone) {
    eof_ = true;
    return;
  }
  current_ = NextOf(current_);
  if (rank_ > 0) ++rank_;
  eof_ = false;
}

void TqorTable::Prior() {
  RequireActive();
  CheckBrowseMode();
  EnsureOrder();
  eof_ = false;
  if (current_ == kNone || PriorOf(current_) == kNone) {
    bof_ = true;
    eof_ = current_ == kNone;
    return;
  }
  current_ = PriorOf(current_);
  if (rank_ > 0) --rank_;
  bof_ = false;
}

int TqorTable::RecordCount() const { return Active() ? live_ : 0; }

int TqorTable::RecNo() {
  if (!Active() || current_ == kNone) return 0;
  EnsureOrder();
  if (state_ == State::Insert) return live_ + 1;
  if (rank_ == 0) {
    // Walking keeps the number; after a jump it is counted in the tree of
    // live positions, made the first time it is needed.
    if (!fenwickBuilt_) BuildFenwick();
    rank_ = FenwickPrefix(current_ + 1);
  }
  return rank_;
}

// ---------------------------------------------------------------- fields

int TqorTable::FieldCount() const { return rows_.ColumnCount(); }

TqorField TqorTable::Fields(int index) {
  RequireActive();
  if (index < 0 || index >= rows_.ColumnCount())
    throw TqorError(QStringLiteral("Нет поля с номером %1").arg(index));
  return TqorField(*this, index);
}

int TqorTable::ResolveColumn(QAnyStringView name) const { return rows_.IndexOf(name); }

TqorField TqorTable::FieldByName(QAnyStringView name) {
  RequireActive();
  const int column = ResolveColumn(name);
  if (column < 0) throw TqorError(QStringLiteral("Поле \"%1\" не найдено").arg(name.toString()));
  return TqorField(*this, column);
}

TqorField TqorTable::DeferredFieldByName(QAnyStringView name) {
  RequireActive();
  const int column = ResolveColumn(name);
  return column < 0 ? TqorField(*this, name.toString()) : TqorField(*this, column);
}

bool TqorTable::ReadableRow(uint32_t& row) const {
  if (state_ == State::Edit || state_ == State::Insert) {
    row = editRow_;
    return true;
  }
  if (current_ == kNone) return false;
  row = RowAt(current_);
  return true;
}

uint32_t TqorTable::WritableRow(int column) {
  if (state_ != State::Edit && state_ != State::Insert)
    throw TqorError(QStringLiteral("Таблица не в режиме правки или добавления"));
  if (editInPlace_ &&
      std::none_of(editBackup_.begin(), editBackup_.end(),
                   [column](const auto& saved) { return saved.first == column; }))
    editBackup_.emplace_back(column, rows_.Column(column).Snapshot(editRow_));
  MarkAssigned(editRow_, column);
  return editRow_;
}

void TqorTable::MarkAssigned(uint32_t row, int column) {
  auto& bits = assigned_[static_cast<size_t>(column)];
  if (bits.size() <= (row >> 6)) bits.resize((row >> 6) + 1, 0);
  bits[row >> 6] |= uint64_t{1} << (row & 63);
}

bool TqorTable::Assigned(uint32_t row, int column) const {
  const auto& bits = assigned_[static_cast<size_t>(column)];
  return bits.size() > (row >> 6) && ((bits[row >> 6] >> (row & 63)) & 1u);
}

// ---------------------------------------------------------------- changes

void TqorTable::Append() {
  RequireActive();
  CheckBrowseMode();
  editRow_ = rows_.AppendNullRow();
  rowState_.push_back(RowState::Dead);  // becomes Inserted when posted
  editInPlace_ = false;
  state_ = State::Insert;
  bof_ = eof_ = false;
}

void TqorTable::Edit() {
  RequireActive();
  if (state_ == State::Edit || state_ == State::Insert) return;
  if (current_ == kNone) throw TqorError(QStringLiteral("Нет текущей записи для правки"));
  const uint32_t row = RowAt(current_);
  editBackup_.clear();
  if (rowState_[row] == RowState::Clean) {
    // The loaded row stays as it was read, for its key and for CancelUpdates.
    editRow_ = rows_.AppendCopy(row);
    rowState_.push_back(RowState::Dead);  // becomes Copy when posted
    editInPlace_ = false;
  } else {
    editRow_ = row;
    editInPlace_ = true;
  }
  state_ = State::Edit;
}

void TqorTable::Post() {
  RequireActive();
  if (state_ == State::Insert) {
    rowState_[editRow_] = RowState::Inserted;
    current_ = LinkAtEnd(editRow_);
    rank_ = live_;
    bof_ = eof_ = false;
  } else if (state_ == State::Edit && !editInPlace_) {
    const uint32_t origin = RowAt(current_);
    rowState_[origin] = RowState::Replaced;
    rowState_[editRow_] = RowState::Copy;
    originOf_[editRow_] = origin;
    SetRowAt(current_, editRow_);
  } else if (state_ != State::Edit) {
    return;
  }
  editBackup_.clear();
  state_ = State::Browse;
  pending_ = true;
  Invalidate();
}

void TqorTable::Cancel() {
  if (state_ == State::Edit && editInPlace_) {
    for (const auto& [column, cell] : editBackup_) rows_.Column(column).Restore(editRow_, cell);
  }
  editBackup_.clear();
  if (state_ == State::Edit || state_ == State::Insert) state_ = State::Browse;
}

void TqorTable::Delete() {
  RequireActive();
  if (state_ == State::Insert) return Cancel();
  if (state_ == State::Edit) Cancel();
  if (current_ == kNone) throw TqorError(QStringLiteral("Нет записи для удаления"));
  EnsureOrder();
  const uint32_t row = RowAt(current_);
  switch (rowState_[row]) {
    case RowState::Clean: rowState_[row] = RowState::Deleted; break;
    case RowState::Copy:
      rowState_[row] = RowState::Dead;
      rowState_[originOf_.at(row)] = RowState::Deleted;
      break;
    default: rowState_[row] = RowState::Dead; break;
  }
  const int32_t after = NextOf(current_);
  const int32_t before = PriorOf(current_);
  Unlink(current_);
  pending_ = true;
  Invalidate();
  if (after != kNone) {  // the following row takes the deleted row's number
    current_ = after;
    bof_ = eof_ = false;
  } else if (before != kNone) {
    current_ = before;
    rank_ = live_;
    bof_ = false;
    eof_ = true;
  } else {
    current_ = kNone;
    rank_ = 0;
    bof_ = eof_ = true;
  }
}

bool TqorTable::UpdatesPending() const { return Active() && pending_; }

void TqorTable::ApplyUpdates() {
  RequireActive();
  CheckBrowseMode();
  if (!pending_) return;
  QorChangeSet changes;
  changes.rows = &rows_;
  changes.table = updateTableName_;
  changes.keyColumn = keyFieldName_.isEmpty() ? -1 : ResolveColumn(keyFieldName_);
  CollectChanges(changes);
  if (changes.Empty()) return;
  if (changes.table.isEmpty())
    throw TqorError(QStringLiteral("Не задана таблица для сохранения изменений"));
  const bool needsKey = std::any_of(changes.batches.begin(), changes.batches.end(), [](const auto& b) {
    return b.kind != QorChangeBatch::Kind::Insert;
  });
  if (needsKey && changes.keyColumn < 0)
    throw TqorError(QStringLiteral("Не задано ключевое поле для сохранения в таблицу %1").arg(changes.table));
  Database().ConnectedEngine().Store(changes);
}

namespace {

// Rows in the order of their keys; equal keys keep the order of their rows.
// Each key's order prefix decides most comparisons without going back to
// the cells, which lie all over the store in key order.
void SortByKey(std::vector<uint32_t>& rows, const QorColumn& key) {
  struct Keyed {
    uint64_t prefix;
    uint32_t row;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  for (const uint32_t row : rows) keyed.push_back({key.OrderPrefix(row), row});
  std::sort(keyed.begin(), keyed.end(), [&key](const Keyed& a, const Keyed& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int c = key.Compare(a.row, b.row);
    return c != 0 ? c < 0 : a.row < b.row;
  });
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].row;
}

}  // namespace

void TqorTable::CollectChanges(QorChangeSet& changes) const {
  const int columns = rows_.ColumnCount();
  QorChangeBatch deletes;
  deletes.kind = QorChangeBatch::Kind::Delete;
  std::vector<QorChangeBatch> updates, inserts;
  std::map<std::vector<int>, size_t> updateIndex, insertIndex;
  std::vector<int> signature;
  // Rows written alike follow each other: the batch of the row before is
  // tried first.
  size_t lastUpdate = 0, lastInsert = 0;  // indexes of those batches; none while empty
  auto batchFor = [&](std::vector<QorChangeBatch>& batches, std::map<std::vector<int>, size_t>& index,
                      QorChangeBatch::Kind kind, size_t& last) -> QorChangeBatch& {
    if (last < batches.size() && batches[last].columns == signature) return batches[last];
    auto found = index.find(signature);
    if (found == index.end()) {
      found = index.emplace(signature, batches.size()).first;
      batches.push_back(QorChangeBatch{kind, signature, {}, {}});
    }
    last = found->second;
    return batches[last];
  };
  for (uint32_t row = 0; row < rows_.RowCount(); ++row) {
    const RowState state = rowState_[row];
    signature.clear();
    if (state == RowState::Deleted) {
      deletes.keyRows.push_back(row);
    } else if (state == RowState::Copy) {
      const uint32_t origin = originOf_.at(row);
      for (int c = 0; c < columns; ++c)
        if (!rows_.Column(c).CellEquals(row, rows_.Column(c), origin)) signature.push_back(c);
      if (signature.empty()) continue;
      QorChangeBatch& batch = batchFor(updates, updateIndex, QorChangeBatch::Kind::Update, lastUpdate);
      batch.rows.push_back(row);
      batch.keyRows.push_back(origin);
    } else if (state == RowState::Inserted) {
      for (int c = 0; c < columns; ++c)
        if (Assigned(row, c)) signature.push_back(c);
      batchFor(inserts, insertIndex, QorChangeBatch::Kind::Insert, lastInsert).rows.push_back(row);
    }
  }
  if (!deletes.keyRows.empty()) changes.batches.push_back(std::move(deletes));
  for (auto& batch : updates) changes.batches.push_back(std::move(batch));
  for (auto& batch : inserts) {
    // New rows go in in key order, which keeps the database's key index
    // writing at its end instead of all over it.
    if (changes.keyColumn >= 0) {
      SortByKey(batch.rows, rows_.Column(changes.keyColumn));
    }
    changes.batches.push_back(std::move(batch));
  }
}

void TqorTable::CommitUpdates() {
  RequireActive();
  for (uint32_t row = 0; row < rows_.RowCount(); ++row) {
    switch (rowState_[row]) {
      case RowState::Inserted:
      case RowState::Copy: rowState_[row] = RowState::Clean; break;
      case RowState::Replaced:
      case RowState::Deleted: rowState_[row] = RowState::Dead; break;
      default: break;
    }
  }
  originOf_.clear();
  pending_ = false;
}

void TqorTable::CancelUpdates() {
  if (!Active()) return;
  Cancel();
  if (!pending_) return;
  const uint32_t currentRow = current_ != kNone ? RowAt(current_) : 0;
  uint32_t keep = currentRow;
  std::vector<uint32_t> rows;
  rows.reserve(static_cast<size_t>(positions_));
  for (int32_t p = 0; p < positions_; ++p) {
    const uint32_t row = RowAt(p);
    const auto origin = originOf_.find(row);
    if (origin != originOf_.end()) {  // an edited (or edited and deleted) loaded row
      rowState_[row] = RowState::Dead;
      rowState_[origin->second] = RowState::Clean;
      rows.push_back(origin->second);
      if (row == currentRow) keep = origin->second;
    } else if (rowState_[row] == RowState::Clean || rowState_[row] == RowState::Deleted) {
      rowState_[row] = RowState::Clean;
      rows.push_back(row);
    } else {
      rowState_[row] = RowState::Dead;  // appended rows go
    }
  }
  originOf_.clear();
  pending_ = false;
  RebuildOrder(rows, keep);
}

// ---------------------------------------------------------------- FindTab

void TqorTable::Invalidate() { findValid_ = false; }

uint64_t TqorTable::KeyHash(const std::vector<int>& columns, uint32_t row) const {
  size_t hash = 0;
  for (const int column : columns) hash = Combine(hash, HashCell(rows_.Column(column), row));
  return hash;
}

bool TqorTable::KeysEqual(const std::vector<int>& columns, uint32_t a, uint32_t b) const {
  return std::all_of(columns.begin(), columns.end(), [&](int column) {
    const QorColumn& cells = rows_.Column(column);
    return cells.CellEquals(a, cells, b);
  });
}

void TqorTable::BuildFindIndex(const std::vector<int>& columns, bool byPendingOrder) {
  size_t capacity = 16;
  while (capacity < static_cast<size_t>(live_) * 2) capacity <<= 1;
  findSlots_.assign(capacity, kNone);
  const size_t mask = capacity - 1;
  const RowOrder order = byPendingOrder ? CurrentOrder() : RowOrder();
  const auto insert = [&](int32_t position, size_t slot) {
    const uint32_t row = RowAt(position);
    for (;; slot = (slot + 1) & mask) {
      const int32_t taken = findSlots_[slot];
      if (taken == kNone) {
        findSlots_[slot] = position;
        return;
      }
      if (KeysEqual(columns, RowAt(taken), row)) {
        // The first in the order stays: under an order not yet applied, the
        // first in the order it will have.
        if (byPendingOrder && StandsBefore(order, row, RowAt(taken))) findSlots_[slot] = position;
        return;
      }
    }
  };
  // The slots of millions of rows lie all over the table: each row's slot is
  // fetched while the rows before it go in, and the rows go in in order.
  constexpr size_t kAhead = 16;
  std::array<std::pair<int32_t, size_t>, kAhead> waiting{};
  size_t count = 0;
  for (int32_t p = head_; p != kNone; p = NextOf(p), ++count) {
    const size_t slot = KeyHash(columns, RowAt(p)) & mask;
    __builtin_prefetch(&findSlots_[slot]);
    auto& entry = waiting[count % kAhead];
    if (count >= kAhead) insert(entry.first, entry.second);
    entry = {p, slot};
  }
  for (size_t i = count > kAhead ? count - kAhead : 0; i < count; ++i)
    insert(waiting[i % kAhead].first, waiting[i % kAhead].second);
  findColumns_ = columns;
  findValid_ = true;
}

bool TqorTable::FindTab(const QString& fields, const QString& values, bool makeCurrent) {
  RequireActive();
  CheckBrowseMode();
  std::vector<int> columns;
  for (const QString& name : SplitNames(fields)) {
    const int column = ResolveColumn(name);
    if (column < 0) throw TqorError(QStringLiteral("Поле \"%1\" не найдено").arg(name));
    columns.push_back(column);
  }
  // Values are separated by tabs; a single field takes the whole text, tabs
  // and all, as its key may hold them.
  const QStringList parts = columns.size() == 1 ? QStringList{values} : values.split(QLatin1Char('\t'));
  if (columns.empty() || parts.size() != static_cast<qsizetype>(columns.size())) return false;
  const bool byPendingOrder = sortPending_ && columns == SortColumns();
  if (!byPendingOrder) EnsureOrder();
  if (!findValid_ || findColumns_ != columns) BuildFindIndex(columns, byPendingOrder);

  std::vector<QByteArray> wanted;
  size_t hash = 0;
  for (const QString& part : parts) {
    wanted.push_back(part.toUtf8());
    hash = Combine(hash, qHash(QByteArrayView(wanted.back()), 0));
  }
  const size_t mask = findSlots_.size() - 1;
  for (size_t slot = hash & mask; findSlots_[slot] != kNone; slot = (slot + 1) & mask) {
    const int32_t position = findSlots_[slot];
    const uint32_t row = RowAt(position);
    bool equal = true;
    for (size_t i = 0; i < columns.size() && equal; ++i)
      equal = rows_.Column(columns[i]).TextFormAt(row) == wanted[i];
    if (!equal) continue;
    if (makeCurrent) {
      current_ = position;
      rank_ = 0;
      bof_ = eof_ = false;
    }
    return true;
  }
  return false;
}

size_t TqorTable::BytesUsed() const {
  size_t bytes = rows_.BytesUsed() + rowState_.bytes() + order_.bytes() + next_.bytes() +
                 prev_.bytes() + fenwick_.bytes() + findSlots_.capacity() * sizeof(int32_t);
  for (const auto& bits : assigned_) bytes += bits.bytes();
  return bytes;
}
