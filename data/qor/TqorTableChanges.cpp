// The table component's changes: appending, editing and deleting rows,
// and storing their net effect.
#include "data/qor/TqorTable.h"

#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorError.h"

#include <algorithm>
#include <utility>
#include <map>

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

void TqorTable::ReplaceAllRows() { ReplaceRows(-1, QString()); }

void TqorTable::ReplaceRowsOf(QAnyStringView field, const QString& value) {
  RequireActive();
  const int column = ResolveColumn(field);
  if (column < 0) throw TqorError(NoSuchField(field.toString()));
  ReplaceRows(column, value);
}

void TqorTable::ReplaceRows(int column, const QString& value) {
  RequireActive();
  CheckBrowseMode();
  if (replacesAll_ && (replaceColumn_ != column || (column >= 0 && replaceValue_ != value)))
    throw TqorError(QStringLiteral("Таблица %1 уже заменяет другие записи").arg(updateTableName_));
  if (!replacesAll_) droppedRows_ = 0;
  const QByteArray wanted = value.toUtf8();
  const auto inside = [&](uint32_t row) {
    if (column < 0) return true;
    const QorColumn& cells = std::as_const(rows_).Column(column);
    return !cells.IsNull(row) && cells.TextFormAt(row) == wanted;
  };
  // A loaded row and its edited copy: the database deletes the loaded one
  // with the others of the value when its value was inside, so that its
  // copy, now outside, is stored anew; a copy now inside goes, and with it
  // by its key the loaded row whose value was outside.
  for (auto edited = originOf_.begin(); edited != originOf_.end();) {
    const auto [copy, origin] = *edited;
    const bool was = inside(origin), is = inside(copy);
    if (rowState_[copy] != RowState::Copy || (!was && !is)) {
      ++edited;
      continue;
    }
    if (was) ++droppedRows_;
    if (is) {
      rowState_[copy] = RowState::Dead;
      rowState_[origin] = was ? RowState::Dead : RowState::Deleted;
    } else {
      rowState_[copy] = RowState::Inserted;
      rowState_[origin] = RowState::Dead;
      for (int c = 0; c < rows_.ColumnCount(); ++c) MarkAssigned(copy, c);
    }
    edited = originOf_.erase(edited);
  }
  // The rows of the value go, loaded ones (also those deleted already,
  // which the replacement deletes) and appended ones.
  for (uint32_t row = 0; row < rows_.RowCount(); ++row) {
    const RowState state = rowState_[row];
    if ((state != RowState::Clean && state != RowState::Deleted && state != RowState::Inserted) || !inside(row))
      continue;
    if (state != RowState::Inserted) ++droppedRows_;
    rowState_[row] = RowState::Dead;
  }
  std::vector<uint32_t> kept;
  for (int32_t p = 0; p < positions_; ++p)
    if (rowState_[RowAt(p)] != RowState::Dead) kept.push_back(RowAt(p));
  RebuildOrder(kept, current_ != kNone ? RowAt(current_) : 0);
  replacesAll_ = true;
  replaceColumn_ = column;
  replaceValue_ = value;
  pending_ = true;
}

void TqorTable::ApplyUpdates() {
  RequireActive();
  CheckBrowseMode();
  lastStored_ = StoredRows{};
  if (!pending_) return;
  QorChangeSet changes;
  changes.rows = &rows_;
  changes.table = updateTableName_;
  changes.keyColumn = keyFieldName_.isEmpty() ? -1 : ResolveColumn(keyFieldName_);
  changes.replacesAll = replacesAll_;
  changes.scopeColumn = replacesAll_ ? replaceColumn_ : -1;
  changes.scopeValue = replaceValue_;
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
  StoredRows stored;
  for (const QorChangeBatch& batch : changes.batches) {
    switch (batch.kind) {
      case QorChangeBatch::Kind::Insert: stored.inserted += batch.rows.size(); break;
      case QorChangeBatch::Kind::Update: stored.updated += batch.rows.size(); break;
      // Rows a replacement deletes are not deleted one by one as well.
      case QorChangeBatch::Kind::Delete: stored.deleted += batch.keyRows.size(); break;
    }
  }
  stored.replacedAll = changes.replacesAll;
  if (changes.replacesAll) stored.deleted += droppedRows_;
  lastStored_ = stored;
}

namespace {

// Rows in the order of their keys; equal keys keep the order of their rows.
// The cells lie all over the store in key order, so each key's first
// sixteen bytes are read once, in the rows' own order, into a number that
// orders like them, which decides almost every comparison: millions of keys
// share their first eight bytes, few their first sixteen. Texts that share
// those are put in order run by run by their next eight bytes, and so on
// down; only keys equal in every byte they have (and a null against an
// empty text) are compared cell to cell.
#pragma pack(push, 4)
// Packed to twenty bytes: for millions of rows they are a large part of what
// the save holds beside the rows.
struct KeyedRow {
  uint64_t high;  // the key's order prefix
  uint64_t low;   // the eight bytes of a text that follow those compared before
  uint32_t row;
};
#pragma pack(pop)

using KeyedRows = std::vector<KeyedRow>::iterator;

// A key's text; a null's is empty, whatever its cell held before.
QByteArrayView KeyText(const QorColumn& key, uint32_t row) {
  return key.IsNull(row) ? QByteArrayView() : key.TextAt(row);
}

bool SamePrefix(const KeyedRow& a, const KeyedRow& b) { return a.high == b.high && a.low == b.low; }

void SortByPrefix(KeyedRows first, KeyedRows last) {
  std::sort(first, last, [](const KeyedRow& a, const KeyedRow& b) {
    if (a.high != b.high) return a.high < b.high;
    return a.low != b.low ? a.low < b.low : a.row < b.row;
  });
}

// Calls sortRun for each run of more than one row with equal prefixes.
template <typename SortRun>
void ForEachTie(KeyedRows first, KeyedRows last, const SortRun& sortRun) {
  while (first != last) {
    KeyedRows end = first + 1;
    while (end != last && SamePrefix(*end, *first)) ++end;
    if (end - first > 1) sortRun(first, end);
    first = end;
  }
}

// Rows whose keys agree in the offset bytes before, in key order.
void SortTie(KeyedRows first, KeyedRows last, const QorColumn& key, qsizetype offset) {
  qsizetype longest = 0;
  if (key.CellStorage() == QorColumn::Storage::Text) {
    for (KeyedRows k = first; k != last; ++k) {
      const QByteArrayView text = KeyText(key, k->row);
      longest = std::max(longest, text.size());
      k->low = QorColumn::TextPrefix(text, offset);
    }
  }
  if (longest <= offset) {
    std::sort(first, last, [&key](const KeyedRow& a, const KeyedRow& b) {
      const int c = key.Compare(a.row, b.row);
      return c != 0 ? c < 0 : a.row < b.row;
    });
    return;
  }
  SortByPrefix(first, last);
  ForEachTie(first, last, [&](KeyedRows from, KeyedRows to) { SortTie(from, to, key, offset + 8); });
}

// Whether the rows, in ascending order, are in the order of their keys
// already: new rows are mostly made in the order of the keys they are given.
bool InKeyOrder(const std::vector<uint32_t>& rows, const QorColumn& key) {
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i - 1] > rows[i] || key.Compare(rows[i - 1], rows[i]) > 0) return false;
  return true;
}

void SortByKey(std::vector<uint32_t>& rows, const QorColumn& key) {
  if (InKeyOrder(rows, key)) return;
  const bool texts = key.CellStorage() == QorColumn::Storage::Text;
  std::vector<KeyedRow> keyed;
  keyed.reserve(rows.size());
  for (const uint32_t row : rows) {
    if (!texts) {
      keyed.push_back({key.OrderPrefix(row), 0, row});
      continue;
    }
    const QByteArrayView text = KeyText(key, row);
    keyed.push_back({QorColumn::TextPrefix(text, 0), QorColumn::TextPrefix(text, 8), row});
  }
  SortByPrefix(keyed.begin(), keyed.end());
  ForEachTie(keyed.begin(), keyed.end(), [&](KeyedRows from, KeyedRows to) { SortTie(from, to, key, 16); });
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
  replacesAll_ = false;
  replaceColumn_ = -1;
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
  replacesAll_ = false;
  replaceColumn_ = -1;
  RebuildOrder(rows, keep);
}
