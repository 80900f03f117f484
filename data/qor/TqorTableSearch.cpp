// The table component's search: FindTab through a hash of the rows' keys.
#include "data/qor/TqorTable.h"

#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorError.h"

#include <QHash>

#include <algorithm>
#include <utility>
#include <array>

namespace {

// The hash must equal the one FindTab takes of the searched text's UTF-8 bytes, so both use seed 0
// and cells not stored as text are hashed in their text form. A change on one side alone makes
// keys unfindable.
size_t HashCell(const QorColumn& column, uint32_t row) {
  if (column.CellStorage() == QorColumn::Storage::Text && !column.IsNull(row))
    return qHash(column.TextAt(row), 0);
  return qHash(QByteArrayView(column.TextFormAt(row)), 0);
}

// Depends on the order of the calls, so the values "a", "b" and "b", "a" hash differently. KeyHash
// and FindTab must both start from 0 and go through the columns in the same order.
size_t Combine(size_t seed, size_t hash) {
  return seed ^ (hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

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

// Fills an open-addressed table of positions, one for each distinct key. The capacity is a power
// of two, so that the mask can replace a modulo, and at least twice the live rows: 100 rows get
// 256 slots. At least half the slots thus stay empty, which is what ends the probing here and in
// FindTab.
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
    // The array is a ring: row 16 finds row 0 in its entry and inserts it before taking its place.
    auto& entry = waiting[count % kAhead];
    if (count >= kAhead) insert(entry.first, entry.second);
    entry = {p, slot};
  }
  // The rows still waiting go in, oldest first: with 20 rows, 0 to 3 are in already and 4 to 19
  // follow.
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
  // This comes before the validity check because a sort renumbers the positions and invalidates
  // the index.
  if (!byPendingOrder) EnsureOrder();
  // One index is kept, for the last column list searched, so searches that alternate between lists
  // rebuild it each time.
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
    // Equal hashes or neighbouring slots don't prove equal keys, so the texts themselves are
    // compared.
    for (size_t i = 0; i < columns.size() && equal; ++i)
      equal = std::as_const(rows_).Column(columns[i]).TextFormAt(row) == wanted[i];
    if (!equal) continue;
    if (makeCurrent) {
      current_ = position;
      // The index gives a position, not the row's number, so the former row's number is dropped.
      rank_ = 0;
      bof_ = eof_ = false;
    }
    return true;
  }
  return false;
}

// Invalidate only clears a flag, so the slots of an outdated index still take memory and are
// counted.
size_t TqorTable::BytesUsed() const {
  size_t bytes = rows_.BytesUsed() + rowState_.bytes() + order_.bytes() + next_.bytes() +
                 prev_.bytes() + fenwick_.bytes() + findSlots_.capacity() * sizeof(int32_t);
  for (const auto& bits : assigned_) bytes += bits.bytes();
  return bytes;
}
