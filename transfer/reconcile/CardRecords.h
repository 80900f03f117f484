#pragma once

#include "transfer/reconcile/KeyIndex.h"
#include "transfer/reconcile/LeftOutMoney.h"
#include "transfer/reconcile/LoadedTable.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class TqorEngine;

// The card records the card-file transfers take, object by object, each
// object's records in the order the transfers walk them: by object key, then
// date-time, then record key, each as the table components order values
// (texts by their bytes, nulls first). A record belongs to the object of
// BASFUND with the same key (records of objects BASFUND does not hold are
// not taken); with disposed objects left out, their records are not taken
// either. Which records of a disposed object's last months count is each
// history's own rule.
class CardRecords {
 public:
  struct Object {
    uint32_t row;            // in BASFUND
    uint32_t first, end;     // its records, a range of rows of Sums()
    std::optional<double> disposed;  // DDOut, a day count
  };

  // Throws TqorError when a table cannot be read.
  CardRecords(TqorEngine& engine, bool skipRetired);

  const std::vector<Object>& Objects() const { return objects_; }
  // The records taken, object by object in the order walked: rows of
  // BASFSUM, the others left out.
  const LoadedTable& Sums() const { return *sums_; }
  const LoadedTable& Register() const { return *register_; }  // BASFUND
  // The money of the records the transfers leave out whole: those of
  // objects BASFUND does not hold, and those of disposed objects, when they
  // are left out.
  const LeftOutMoney& Orphans() const { return orphans_; }
  const LeftOutMoney& Retired() const { return retired_; }
  bool SkipsRetired() const { return skipRetired_; }
  // The row of INFONA whose NACode is the text given, if there is one.
  std::optional<uint32_t> NormRow(QByteArrayView code) const { return normIndex_->Find(code); }
  const LoadedTable& Norms() const { return *norms_; }  // INFONA

  // A record's Dch as a day count, none when it cannot be read; and its
  // month. Read once for every walk.
  std::optional<double> Date(uint32_t record) const {
    return readable_[record] ? std::optional<double>(dates_[record]) : std::nullopt;
  }
  int64_t Month(uint32_t record) const { return months_[record]; }

  // A month as the transfers compare months: year and month as one number.
  static int64_t MonthOf(double days);

 private:
  struct Taken {
    uint32_t row;     // of BASFSUM as read
    uint32_t object;  // its row of BASFUND
  };
  std::vector<Taken> Join();
  void Order(std::vector<Taken> taken);
  void ReadDates();

  std::unique_ptr<LoadedTable> register_, sums_, norms_;
  std::unique_ptr<KeyIndex> normIndex_;
  std::vector<Object> objects_;
  std::vector<double> dates_;
  std::vector<int64_t> months_;
  std::vector<bool> readable_;
  bool skipRetired_;
  LeftOutMoney orphans_, retired_;
};
