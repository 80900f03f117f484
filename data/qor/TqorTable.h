#pragma once

#include "data/qor/QorChangeSet.h"
#include "data/store/QorChunkedVector.h"
#include "data/store/QorRowSet.h"
#include "data/qor/TqorField.h"

#include <QAnyStringView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <unordered_map>
#include <vector>

class QorProgress;
class TqorDatabase;

enum class TqorLoadMode { lmServer };

// A table component: a query whose whole result is loaded into memory on
// Open, navigated, read and changed there, with the changes kept pending
// until ApplyUpdates stores their net effect into UpdateTableName.
class TqorTable {
 public:
  enum class State { Inactive, Browse, Edit, Insert };

  // Works through the given connection, or through qorDB when none is given.
  explicit TqorTable(TqorDatabase* database = nullptr);
  TqorTable(const TqorTable&) = delete;
  TqorTable& operator=(const TqorTable&) = delete;

  // The query, as a list of lines; assigned while the table is closed.
  const QStringList& SQL() const { return sql_; }
  void SetSQL(const QString& text);
  // The text the table runs for a query assigned to it: its lines joined by
  // line feeds, whatever breaks they had.
  static QString QueryAsRun(const QString& text);

  TqorLoadMode LoadMode() const { return loadMode_; }
  void SetLoadMode(TqorLoadMode mode) { loadMode_ = mode; }

  // Names separated by ";"; orders an open table (the new order is applied
  // when something first depends on it).
  const QString& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const QString& names);

  const QString& UpdateTableName() const { return updateTableName_; }
  void SetUpdateTableName(const QString& name) { updateTableName_ = name; }
  const QString& KeyFieldName() const { return keyFieldName_; }
  void SetKeyFieldName(const QString& name) { keyFieldName_ = name; }

  // Runs the query and loads the result; throws TqorError on failure and
  // stays closed then.
  void Open();
  void Close();
  bool Active() const { return state_ != State::Inactive; }
  State DataSetState() const { return state_; }

  void First();
  void Next();
  void Prior();
  void Last();
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // Rows now in the table: appended included, deleted excluded.
  int RecordCount() const;
  // 1-based position of the current row in the current order; 0 without one.
  int RecNo();

  int FieldCount() const;
  TqorField Fields(int index);
  // Case-insensitive; throws TqorError for an unknown field.
  TqorField FieldByName(QAnyStringView name);
  // The same, but a field the table does not have fails only when it is
  // used: for fields looked up once ahead of a pass over many rows.
  TqorField DeferredFieldByName(QAnyStringView name);
  // Why there is no field of that name. The fields of a component that
  // stores into a table are that table's columns: its name is told.
  QString NoSuchField(const QString& name) const;

  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Delete();

  // Makes the first row current whose fields (names separated by ";") have
  // the text forms given in values (separated by tabs); false when none has.
  bool FindTab(const QString& fields, const QString& values, bool makeCurrent);

  bool UpdatesPending() const;
  // The table is to replace every row its update table holds: the rows
  // loaded are dropped, and when the changes are applied every row of the
  // update table is deleted first, in the same transaction as the rows
  // stored then. Cancelling the updates does not bring the dropped rows back.
  void ReplaceAllRows();
  // The same for the rows whose field holds the value (as its text form):
  // those are dropped and deleted when the changes are applied, and every
  // other row of the update table stays. A loaded row edited across that
  // edge goes where its new value puts it: deleted by its key when now
  // inside, stored anew when now outside. Throws TqorError when the table
  // replaces other rows already.
  void ReplaceRowsOf(QAnyStringView field, const QString& value);
  bool ReplacesAllRows() const { return replacesAll_; }
  void ApplyUpdates();
  void CommitUpdates();
  void CancelUpdates();

  // What the last ApplyUpdates since the table was opened stored: the rows
  // it inserted, updated and deleted. When it replaced the rows of the
  // update table (all, or those of one value), the rows the table had
  // loaded of them are among those deleted. All nothing when it had
  // nothing to store or failed.
  struct StoredRows {
    uint64_t inserted = 0;
    uint64_t updated = 0;
    uint64_t deleted = 0;
    bool replacedAll = false;
  };
  const StoredRows& LastStored() const { return lastStored_; }

  // Memory held by the loaded rows and their order, for measurements.
  size_t BytesUsed() const;

 private:
  friend class TqorField;

  enum class RowState : uint8_t { Clean, Inserted, Copy, Replaced, Deleted, Dead };
  static constexpr int32_t kNone = -1;

  // Names separated by ";", blanks around them dropped, empty ones left out.
  static QStringList SplitNames(const QString& names);
  TqorDatabase& Database() const;
  void RequireActive() const;
  void CheckBrowseMode();
  // The row fields read: the row being edited or appended, else the current
  // row; false when there is none (reads then give nulls).
  bool ReadableRow(uint32_t& row) const {
    if (state_ == State::Edit || state_ == State::Insert) {
      row = editRow_;
      return true;
    }
    if (current_ == kNone) return false;
    row = RowAt(current_);
    return true;
  }
  // The row fields write; throws outside edit and insert state.
  uint32_t WritableRow(int column);
  int ResolveColumn(QAnyStringView name) const;

  void RebuildOrder(const std::vector<uint32_t>& rows, uint32_t keepRow);
  void Sort();
  void EnsureOrder();
  // The columns of IndexFieldNames, up to the first name the table lacks.
  std::vector<int> SortColumns() const;
  // The order of IndexFieldNames: rows are compared by its columns, then by
  // every other column from the first on, so that rows equal in the index
  // fields stand alike whatever order the engine gave them in. Without
  // index fields there are no columns: the table keeps its load order.
  struct RowOrder {
    std::vector<int> columns;
    size_t indexFields = 0;  // the first columns, those of IndexFieldNames
  };
  RowOrder CurrentOrder() const;
  // The order of two rows by the first count columns of an order.
  int CompareIn(const RowOrder& order, size_t count, uint32_t a, uint32_t b) const;
  // Whether row a stands before row b in the order; rows equal in every
  // column stand in load order.
  bool Precedes(const RowOrder& order, uint32_t a, uint32_t b) const;
  // Whether row a will stand before row b once the order is applied, for
  // rows of equal sort keys: appended rows after loaded ones, in the order
  // they were appended.
  bool StandsBefore(const RowOrder& order, uint32_t a, uint32_t b) const;
  // Puts loaded rows in the order.
  // Puts the loaded rows in order; asks the progress, when there is one,
  // whether the command is stopped every so many comparisons (it throws
  // then, the table's order left as it was).
  void SortLoaded(std::vector<uint32_t>& rows, const RowOrder& order, const QorProgress* progress) const;
  void Unlink(int32_t position);
  int32_t LinkAtEnd(uint32_t row);
  void BuildFenwick();
  void FenwickAdd(int32_t position, int delta);
  int FenwickPrefix(int32_t count) const;  // live rows among the first count positions
  void Invalidate();
  void MarkAssigned(uint32_t row, int column);
  bool Assigned(uint32_t row, int column) const;
  uint64_t LoadSequence(uint32_t row) const;
  void CollectChanges(QorChangeSet& changes) const;
  // ReplaceAllRows (column -1) and ReplaceRowsOf.
  void ReplaceRows(int column, const QString& value);

  void BuildFindIndex(const std::vector<int>& columns, bool byPendingOrder);
  uint64_t KeyHash(const std::vector<int>& columns, uint32_t row) const;
  bool KeysEqual(const std::vector<int>& columns, uint32_t a, uint32_t b) const;

  TqorDatabase* database_;
  QStringList sql_;
  TqorLoadMode loadMode_ = TqorLoadMode::lmServer;
  QString indexFieldNames_;
  QString updateTableName_;
  QString keyFieldName_;

  State state_ = State::Inactive;
  QorRowSet rows_;
  QorChunkedVector<RowState> rowState_;
  std::vector<QorChunkedVector<uint64_t, 12>> assigned_;  // per column, set bits of new rows
  std::unordered_map<uint32_t, uint32_t> originOf_;      // copy row -> clean row it edits

  // The order: positions hold rows; live positions are linked both ways.
  // Both arrays are made only when needed: until a row is deleted each
  // position is followed by the next, and until a position holds a row other
  // than its own number that number is its row. A loaded table that is only
  // read and appended to, the usual source, keeps neither.
  QorChunkedVector<uint32_t> order_;     // filled while ordered_
  QorChunkedVector<int32_t> next_, prev_;  // filled while linked_
  int32_t positions_ = 0;
  bool ordered_ = false;
  bool linked_ = false;
  uint32_t RowAt(int32_t position) const {
    return ordered_ ? order_[static_cast<size_t>(position)] : static_cast<uint32_t>(position);
  }
  int32_t NextOf(int32_t position) const {
    if (linked_) return next_[static_cast<size_t>(position)];
    return position + 1 < positions_ ? position + 1 : kNone;
  }
  int32_t PriorOf(int32_t position) const { return linked_ ? prev_[static_cast<size_t>(position)] : position - 1; }
  void SetRowAt(int32_t position, uint32_t row);
  void MakeOrdered();
  void MakeLinked();
  QorChunkedVector<int32_t> fenwick_;  // live positions, built on demand
  bool fenwickBuilt_ = false;
  int32_t head_ = kNone, tail_ = kNone;
  int live_ = 0;

  bool pending_ = false;
  bool replacesAll_ = false;  // ReplaceAllRows: the update table is emptied on applying
  int replaceColumn_ = -1;    // ReplaceRowsOf: only the rows of this column's value are
  QString replaceValue_;
  uint64_t droppedRows_ = 0;  // ReplaceAllRows: the loaded rows it dropped
  StoredRows lastStored_;
  bool sortPending_ = false;  // the order of IndexFieldNames is still to be applied

  int32_t current_ = kNone;
  bool bof_ = true, eof_ = true;
  mutable int rank_ = 0;  // RecNo of current_, 0 when unknown

  // Edit and insert: the row being written and, for an edit in place, the
  // former cells of the fields written so far, to restore on Cancel.
  uint32_t editRow_ = 0;
  bool editInPlace_ = false;
  std::vector<std::pair<int, QorColumn::Cell>> editBackup_;

  // FindTab: an open-addressing hash of positions, built on demand and
  // dropped by every change of rows or order.
  std::vector<int> findColumns_;
  std::vector<int32_t> findSlots_;
  bool findValid_ = false;
};
