#include "transfer/reconcile/CardRecords.h"

#include "data/qor/QorColumn.h"
#include "data/qor/QorDateTime.h"
#include "transfer/reconcile/SourceCell.h"

#include <algorithm>

CardRecords::CardRecords(TqorEngine& engine, bool skipRetired)
    : register_(std::make_unique<LoadedTable>(engine, QStringLiteral("SELECT UC, OwnNum, DDOut FROM BASFUND"))),
      sums_(std::make_unique<LoadedTable>(
          engine, QStringLiteral("SELECT UK, UC, Dch, Dep, Fioid, Bal, NACode, SumT, SumM, BalCost FROM BASFSUM"))),
      norms_(std::make_unique<LoadedTable>(engine,
                                           QStringLiteral("SELECT NACode, WType, WValue, WCipher, SCipher FROM INFONA"))),
      normIndex_(std::make_unique<KeyIndex>((*norms_)["NACode"], norms_->AllRows())) {
  Order(Join(skipRetired));
}

int64_t CardRecords::MonthOf(double days) {
  const QorDateTime::Parts parts = QorDateTime::Decode(days);
  return int64_t{parts.year} * 100 + parts.month;
}

// Each record to its object by the text of the key, as the join of the
// transfers' queries finds it.
std::vector<CardRecords::Taken> CardRecords::Join(bool skipRetired) {
  const QorColumn& objectKey = (*register_)["UC"];
  const QorColumn& disposal = (*register_)["DDOut"];
  KeyIndex objects(objectKey, register_->AllRows());
  std::vector<bool> retired(register_->Rows(), false);
  if (skipRetired)
    for (uint32_t row = 0; row < register_->Rows(); ++row)
      if (!disposal.IsNull(row)) {
        retired[row] = true;
        ++left_.retiredObjects;
      }
  const QorColumn& recordObject = (*sums_)["UC"];
  std::vector<Taken> taken;
  taken.reserve(sums_->Rows());
  QByteArray scratch;
  for (uint32_t row = 0; row < sums_->Rows(); ++row) {
    const std::optional<uint32_t> object =
        recordObject.IsNull(row) ? std::nullopt : objects.Find(SourceCell::Text(recordObject, row, scratch).value_or(""));
    if (!object) {
      ++left_.orphans;
    } else if (retired[*object]) {
      ++left_.retiredRecords;
    } else {
      taken.push_back({row, *object});
    }
  }
  return taken;
}

// The records taken in the order they are walked, and then kept in that
// order, so that every walk reads the columns straight through.
void CardRecords::Order(std::vector<Taken> taken) {
  const QorColumn& object = (*sums_)["UC"];
  const QorColumn& date = (*sums_)["Dch"];
  const QorColumn& key = (*sums_)["UK"];
  struct Sorted {
    uint64_t object, date;
    Taken record;
  };
  std::vector<Sorted> sorted;
  sorted.reserve(taken.size());
  for (const Taken& record : taken)
    sorted.push_back({object.OrderPrefix(record.row), date.OrderPrefix(record.row), record});
  taken = {};
  std::sort(sorted.begin(), sorted.end(), [&](const Sorted& a, const Sorted& b) {
    if (a.object != b.object) return a.object < b.object;
    if (const int c = object.Compare(a.record.row, b.record.row)) return c < 0;
    if (a.date != b.date) return a.date < b.date;
    if (const int c = date.Compare(a.record.row, b.record.row)) return c < 0;
    if (const int c = key.Compare(a.record.row, b.record.row)) return c < 0;
    return a.record.row < b.record.row;
  });
  std::vector<uint32_t> order(sorted.size()), owners(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    order[i] = sorted[i].record.row;
    owners[i] = sorted[i].record.object;
  }
  sorted = {};
  sums_->Reorder(order);
  const QorColumn& disposal = (*register_)["DDOut"];
  for (uint32_t i = 0; i < owners.size(); ++i) {
    if (i == 0 || owners[i - 1] != owners[i]) {
      std::optional<double> disposed;
      if (!disposal.IsNull(owners[i])) disposed = SourceCell::DateTime(disposal, owners[i]);
      objects_.push_back({owners[i], i, i, disposed});
    }
    objects_.back().end = i + 1;
  }
}
