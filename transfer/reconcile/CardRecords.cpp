#include "transfer/reconcile/CardRecords.h"

#include "data/store/QorColumn.h"
#include "data/store/QorDateTime.h"
#include "transfer/reconcile/SourceCell.h"

#include <algorithm>

CardRecords::CardRecords(TqorEngine& engine, bool skipRetired)
    : register_(std::make_unique<LoadedTable>(engine, QStringLiteral("SELECT UC, OwnNum, DDOut FROM BASFUND"))),
      sums_(std::make_unique<LoadedTable>(
          engine, QStringLiteral("SELECT UK, UC, Dch, Dep, Fioid, Bal, NACode, SumT, SumM, BalCost FROM BASFSUM"))),
      norms_(std::make_unique<LoadedTable>(engine,
                                           QStringLiteral("SELECT NACode, WType, WValue, WCipher, SCipher FROM INFONA"))),
      normIndex_(std::make_unique<KeyIndex>((*norms_)["NACode"], norms_->AllRows())),
      skipRetired_(skipRetired) {
  Order(Join());
  ReadDates();
}

int64_t CardRecords::MonthOf(double days) {
  const QorDateTime::Parts parts = QorDateTime::Decode(days);
  return int64_t{parts.year} * 100 + parts.month;
}

// Each record to its object by the text of the key, as the join of the
// transfers' queries finds it; the money of the records left out whole is
// added up on the way.
std::vector<CardRecords::Taken> CardRecords::Join() {
  const QorColumn& objectKey = (*register_)["UC"];
  const QorColumn& disposal = (*register_)["DDOut"];
  KeyIndex objects(objectKey, register_->AllRows());
  std::vector<bool> retired(register_->Rows(), false);
  if (skipRetired_)
    for (uint32_t row = 0; row < register_->Rows(); ++row) retired[row] = !disposal.IsNull(row);
  const QorColumn& recordObject = (*sums_)["UC"];
  const QorColumn& cost = (*sums_)["BalCost"];
  const QorColumn& total = (*sums_)["SumT"];
  std::vector<Taken> taken;
  taken.reserve(sums_->Rows());
  QByteArray scratch;
  for (uint32_t row = 0; row < sums_->Rows(); ++row) {
    const bool none = recordObject.IsNull(row);
    const std::optional<QByteArrayView> key = none ? std::nullopt : SourceCell::Text(recordObject, row, scratch);
    const std::optional<uint32_t> object = none ? std::nullopt : objects.Find(key.value_or(""));
    if (!object) {
      orphans_.Add(key, SourceCell::Float(cost, row), SourceCell::Float(total, row));
    } else if (retired[*object]) {
      retired_.Add(key, SourceCell::Float(cost, row), SourceCell::Float(total, row));
    } else {
      taken.push_back({row, *object});
    }
  }
  return taken;
}

// The records taken in the order they are walked, and then kept in that
// order, so that every walk reads the columns straight through. The objects
// are put in order by their key, then each object's records by date and
// key: the same order as sorting all records at once, for a fraction of the
// comparisons.
void CardRecords::Order(std::vector<Taken> taken) {
  const QorColumn& object = (*sums_)["UC"];
  const QorColumn& date = (*sums_)["Dch"];
  const QorColumn& key = (*sums_)["UK"];
  // Each object with records, by one of its records, and how many it has.
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> sample(register_->Rows(), kNone), count(register_->Rows(), 0);
  std::vector<uint32_t> owners;
  for (const Taken& record : taken) {
    if (sample[record.object] == kNone) {
      sample[record.object] = record.row;
      owners.push_back(record.object);
    }
    ++count[record.object];
  }
  std::sort(owners.begin(), owners.end(), [&](uint32_t a, uint32_t b) {
    if (const int c = object.Compare(sample[a], sample[b])) return c < 0;
    return a < b;
  });
  // Where each object's records start, then the records in their places.
  std::vector<uint32_t>& start = sample;
  uint32_t next = 0;
  for (const uint32_t owner : owners) {
    start[owner] = next;
    next += count[owner];
  }
  struct Sorted {
    uint64_t date;
    uint32_t row;
  };
  std::vector<Sorted> sorted(taken.size());
  for (const Taken& record : taken) sorted[start[record.object]++] = {date.OrderPrefix(record.row), record.row};
  taken = {};
  const auto earlier = [&](const Sorted& a, const Sorted& b) {
    if (a.date != b.date) return a.date < b.date;
    if (const int c = date.Compare(a.row, b.row)) return c < 0;
    if (const int c = key.Compare(a.row, b.row)) return c < 0;
    return a.row < b.row;
  };
  std::vector<uint32_t> order(sorted.size());
  uint32_t first = 0;
  const QorColumn& disposal = (*register_)["DDOut"];
  for (const uint32_t owner : owners) {
    const uint32_t end = first + count[owner];
    std::sort(sorted.begin() + first, sorted.begin() + end, earlier);
    for (uint32_t i = first; i < end; ++i) order[i] = sorted[i].row;
    std::optional<double> disposed;
    if (!disposal.IsNull(owner)) disposed = SourceCell::DateTime(disposal, owner);
    objects_.push_back({owner, first, end, disposed});
    first = end;
  }
  sorted = {};
  sums_->Reorder(order);
}

void CardRecords::ReadDates() {
  const QorColumn& date = (*sums_)["Dch"];
  dates_.resize(sums_->Rows());
  months_.resize(sums_->Rows());
  readable_.resize(sums_->Rows());
  for (uint32_t record = 0; record < sums_->Rows(); ++record) {
    const std::optional<double> days = SourceCell::DateTime(date, record);
    readable_[record] = days.has_value();
    dates_[record] = days.value_or(0);
    months_[record] = days ? MonthOf(*days) : 0;
  }
}
