// The table component: opening and closing, navigation and fields. Its
// order, its changes and their save, and FindTab live in TqorTableOrder.cpp,
// TqorTableChanges.cpp and TqorTableSearch.cpp.
#include "data/qor/TqorTable.h"

#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorError.h"

#include <QRegularExpression>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// "a; ;b;" gives a and b, so a stray separator does no harm.
QStringList TqorTable::SplitNames(const QString& names) {
  QStringList out;
  for (const QString& part : names.split(QLatin1Char(';'))) {
    const QString name = part.trimmed();
    if (!name.isEmpty()) out << name;
  }
  return out;
}

TqorTable::TqorTable(TqorDatabase* database) : database_(database) {}

TqorDatabase& TqorTable::Database() const {
  // Looked up on each call, so a table made before qorDB is set can still be opened afterwards.
  TqorDatabase* db = database_ != nullptr ? database_ : qorDB;
  if (db == nullptr) throw TqorError(QStringLiteral("Нет подключения к базе данных"));
  return *db;
}

void TqorTable::RequireActive() const {
  if (!Active()) throw TqorError(QStringLiteral("Таблица не открыта"));
}

namespace {

// The pair \r\n must come first in the pattern; otherwise "a\r\nb" would split at both characters
// and gain an empty line.
QStringList LinesOf(const QString& text) { return text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))); }

}  // namespace

void TqorTable::SetSQL(const QString& text) {
  // Closing drops the loaded rows together with any changes not yet applied.
  Close();
  sql_ = LinesOf(text);
}

QString TqorTable::QueryAsRun(const QString& text) { return LinesOf(text).join(QLatin1Char('\n')); }

// ---------------------------------------------------------------- open, close

void TqorTable::Open() {
  // An open table is not queried again; fresh rows need Close first.
  if (Active()) return;
  // The query fills a local set, so when Select throws, the members are untouched and the table
  // stays closed.
  QorRowSet rows;
  Database().Select(sql_.join(QLatin1Char('\n')), rows);
  rows_ = std::move(rows);
  const uint32_t count = rows_.RowCount();
  rowState_.assign(count, RowState::Clean);
  // Clearing before the resize matters: resize alone would keep old marks of columns that both
  // results have.
  assigned_.clear();
  assigned_.resize(static_cast<size_t>(rows_.ColumnCount()));
  originOf_.clear();
  pending_ = false;
  replacesAll_ = false;
  replaceColumn_ = -1;
  droppedRows_ = 0;
  lastStored_ = StoredRows{};
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  RebuildOrder(order, 0);
  // Has to be set before First(), which throws for an inactive table.
  state_ = State::Browse;
  if (!SplitNames(indexFieldNames_).isEmpty()) Sort();
  First();
}

void TqorTable::Close() {
  // The memory of a large table goes back to the system at once, instead of
  // waiting in the allocator's free lists while the next one is built.
  constexpr size_t kLargeTable = size_t{32} << 20;
  // Measured before anything is cleared, since afterwards the size would be gone. The limit is 32
  // MiB.
  const bool large = state_ != State::Inactive && BytesUsed() > kLargeTable;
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
  replacesAll_ = false;
  replaceColumn_ = -1;
  editBackup_.clear();
  Invalidate();
  findSlots_.clear();
#ifdef __GLIBC__
  if (large) malloc_trim(0);
#endif
}

// ---------------------------------------------------------------- navigation

void TqorTable::CheckBrowseMode() {
  // Moving away saves the row being written; if Post throws, the move does not happen.
  if (state_ == State::Edit || state_ == State::Insert) Post();
}

void TqorTable::First() {
  RequireActive();
  CheckBrowseMode();
  // A postponed sort may change which row is the head, so it is applied before head_ is read.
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
  // On the last row the position stays and just eof_ changes. With three rows, the second Next
  // reaches row 3 with Eof still false and the third sets it, so a loop until Eof also visits the
  // last row.
  if (current_ == kNone || NextOf(current_) == kNone) {
    eof_ = true;
    return;
  }
  current_ = NextOf(current_);
  // Zero means the number is unknown; counting on from it would give a wrong RecNo.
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
    // Without rows both ends are reached at once.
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
  // The row being appended is not yet counted in live_, so it shows as the one after the last.
  if (state_ == State::Insert) return live_ + 1;
  if (rank_ == 0) {
    // Walking keeps the number; after a jump it is counted in the tree of
    // live positions, made the first time it is needed.
    if (!fenwickBuilt_) BuildFenwick();
    // Positions start at 0, so the prefix must include the current one: at position 4, with
    // positions 1 and 2 deleted, the first five positions hold 3 live rows, and RecNo is 3.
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
  if (column < 0) throw TqorError(NoSuchField(name.toString()));
  return TqorField(*this, column);
}

QString TqorTable::NoSuchField(const QString& name) const {
  const QString reason = QStringLiteral("Поле \"%1\" не найдено").arg(name);
  return updateTableName_.isEmpty() ? reason : reason + QStringLiteral(" в таблице ") + updateTableName_;
}

TqorField TqorTable::DeferredFieldByName(QAnyStringView name) {
  RequireActive();
  const int column = ResolveColumn(name);
  // The unknown name travels inside the field, which throws with it on first use.
  return column < 0 ? TqorField(*this, name.toString()) : TqorField(*this, column);
}

uint32_t TqorTable::WritableRow(int column) {
  if (state_ != State::Edit && state_ != State::Insert)
    throw TqorError(QStringLiteral("Таблица не в режиме правки или добавления"));
  // Just the first write to a column is backed up. A second snapshot would hold the value already
  // changed, and Cancel would restore that instead of the original.
  if (editInPlace_ &&
      std::none_of(editBackup_.begin(), editBackup_.end(),
                   [column](const auto& saved) { return saved.first == column; }))
    editBackup_.emplace_back(column, rows_.Column(column).Snapshot(editRow_));
  MarkAssigned(editRow_, column);
  return editRow_;
}

void TqorTable::MarkAssigned(uint32_t row, int column) {
  auto& bits = assigned_[static_cast<size_t>(column)];
  // One bit per row, 64 to a word: row 130 is bit 2 of word 2, so the vector grows to three words,
  // the new ones zero.
  if (bits.size() <= (row >> 6)) bits.resize((row >> 6) + 1, 0);
  bits[row >> 6] |= uint64_t{1} << (row & 63);
}

bool TqorTable::Assigned(uint32_t row, int column) const {
  const auto& bits = assigned_[static_cast<size_t>(column)];
  // The vector reaches no further than the highest marked row, so a row beyond its end counts as
  // unassigned.
  return bits.size() > (row >> 6) && ((bits[row >> 6] >> (row & 63)) & 1u);
}
