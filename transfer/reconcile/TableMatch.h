#pragma once

#include "transfer/reconcile/CheckTally.h"
#include "transfer/reconcile/KeyIndex.h"
#include "transfer/reconcile/Want.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class LoadedTable;
class QorColumn;

// Rows of a new table against the rows the old tables imply: each expected
// row finds the table's row of its key and compares every column, and the
// rows no expected row found are rows the table should not hold.
//
// Rows expected in a stream are queued and compared a batch at a time: the
// lookups of the whole batch, then the table's cells of its rows, are
// fetched ahead of being read, so that a table whose rows are stored in
// another order than the stream's costs one wait per batch rather than one
// per cell.
class TableMatch {
 public:
  // rows: the table's rows this match is about; key: the column rows are
  // found by; object: the column that names a row's object; columns: those
  // compared, in the order of the Wants given to Expect.
  TableMatch(QString table, const LoadedTable& actual, std::vector<uint32_t> rows, const char* key,
             const char* object, const std::vector<const char*>& columns, CheckTally& tally, int realDigits);

  // The row of the key and object must hold the Wants, one per column.
  // Gives the table's row of the key, or none when it holds none.
  std::optional<uint32_t> Expect(QByteArrayView key, QByteArrayView object, const std::vector<Want>& wants);
  // The same, compared later, in the order queued, and with the rows
  // Expect compares. The key, the object and the texts of the Wants must
  // stay as they are until then: texts of the loaded tables do, and so do
  // those in a Scratch() of the same row.
  void Queue(QByteArrayView key, QByteArrayView object, const std::vector<Want>& wants);
  // Room for a text a queued row refers to.
  QByteArray& Scratch();
  // Compares what is queued; then every row of the table no expected row
  // found fails the check.
  void Finish();

  // How a row is named to the user: the table, its object and its key.
  QString Named(QByteArrayView object, QByteArrayView key) const;

 private:
  struct Queued {
    QByteArrayView key, object;
    KeyIndex::Probe probe;
  };
  void Compare(std::optional<uint32_t> row, QByteArrayView key, QByteArrayView object, const Want* wants);
  void CompareQueued();
  QString Differences(uint32_t row, const Want* wants) const;

  QString table_;
  KeyIndex index_;
  const QorColumn& object_;
  const QorColumn& key_;
  std::vector<const QorColumn*> columns_;
  std::vector<QString> names_;
  CheckTally& tally_;
  bool objectIsKey_;
  int realDigits_;
  std::vector<Queued> queued_;
  std::vector<Want> queuedWants_;  // the Wants of each queued row in turn
  std::deque<QByteArray> scratch_;  // stays where it is as it grows
  size_t scratchUsed_ = 0;
};
