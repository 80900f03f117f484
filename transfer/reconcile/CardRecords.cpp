#include "transfer/reconcile/CardRecords.h"

#include "data/qor/QorColumn.h"
#include "data/qor/QorDateTime.h"
#include "transfer/reconcile/SourceCell.h"

#include <algorithm>

namespace {

constexpr uint32_t kNoObject = UINT32_MAX;

}  // namespace

CardRecords::CardRecords(TqorEngine& engine, bool skipRetired)
    : register_(std::make_unique<LoadedTable>(engine, QStringLiteral("SELECT UC, OwnNum, DDOut FROM BASFUND"))),
      sums_(std::make_unique<LoadedTable>(
          engine, QStringLiteral("SELECT UK, UC, Dch, Dep, Fioid, Bal, NACode, SumT, SumM, BalCost FROM BASFSUM"))),
      norms_(std::make_unique<LoadedTable>(engine,
                                           QStringLiteral("SELECT NACode, WType, WValue, WCipher, SCipher FROM INFONA"))),
      normIndex_(std::make_unique<KeyIndex>((*norms_)["NACode"], norms_->AllRows())) {
  Join(skipRetired);
  Order();
}

int64_t CardRecords::MonthOf(double days) {
  const QorDateTime::Parts parts = QorDateTime::Decode(days);
  return int64_t{parts.year} * 100 + parts.month;
}

// Each record to its object by the text of the key, as the join of the
// transfers' queries finds it.
void CardRecords::Join(bool skipRetired) {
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
  objectOf_.assign(sums_->Rows(), kNoObject);
  QByteArray scratch;
  for (uint32_t row = 0; row < sums_->Rows(); ++row) {
    const std::optional<uint32_t> object =
        recordObject.IsNull(row) ? std::nullopt : objects.Find(SourceCell::Text(recordObject, row, scratch).value_or(""));
    if (!object) {
      ++left_.orphans;
    } else if (retired[*object]) {
      ++left_.retiredRecords;
    } else {
      objectOf_[row] = *object;
      order_.push_back(row);
    }
  }
}

void CardRecords::Order() {
  const QorColumn& object = (*sums_)["UC"];
  const QorColumn& date = (*sums_)["Dch"];
  const QorColumn& key = (*sums_)["UK"];
  struct Sorted {
    uint64_t object, date;
    uint32_t row;
  };
  std::vector<Sorted> sorted;
  sorted.reserve(order_.size());
  for (const uint32_t row : order_) sorted.push_back({object.OrderPrefix(row), date.OrderPrefix(row), row});
  std::sort(sorted.begin(), sorted.end(), [&](const Sorted& a, const Sorted& b) {
    if (a.object != b.object) return a.object < b.object;
    if (const int c = object.Compare(a.row, b.row)) return c < 0;
    if (a.date != b.date) return a.date < b.date;
    if (const int c = date.Compare(a.row, b.row)) return c < 0;
    if (const int c = key.Compare(a.row, b.row)) return c < 0;
    return a.row < b.row;
  });
  const QorColumn& disposal = (*register_)["DDOut"];
  for (size_t i = 0; i < sorted.size(); ++i) {
    order_[i] = sorted[i].row;
    if (i == 0 || object.Compare(sorted[i - 1].row, sorted[i].row) != 0) {
      const uint32_t owner = objectOf_[sorted[i].row];
      std::optional<double> disposed;
      if (!disposal.IsNull(owner)) disposed = SourceCell::DateTime(disposal, owner);
      objects_.push_back({owner, i, i, disposed});
    }
    objects_.back().end = i + 1;
  }
}
