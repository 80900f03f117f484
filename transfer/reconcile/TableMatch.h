#pragma once

#include "transfer/reconcile/CheckTally.h"
#include "transfer/reconcile/KeyIndex.h"
#include "transfer/reconcile/Want.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

class LoadedTable;
class QorColumn;

// Rows of a new table against the rows the old tables imply: each expected
// row finds the table's row of its key and compares every column, and the
// rows no expected row found are rows the table should not hold.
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
  // Every row of the table no Expect found fails the check.
  void Finish();

  // How a row is named to the user: the table, its object and its key.
  QString Named(QByteArrayView object, QByteArrayView key) const;

 private:
  QString Differences(uint32_t row, const std::vector<Want>& wants) const;

  QString table_;
  KeyIndex index_;
  const QorColumn& object_;
  const QorColumn& key_;
  std::vector<const QorColumn*> columns_;
  std::vector<QString> names_;
  CheckTally& tally_;
  bool objectIsKey_;
  int realDigits_;
};
