/*
 * Pairs expected rows with the rows a loaded table holds and reports each outcome to a CheckTally.
 * Expect compares a row at once, while Queue gathers rows that CompareQueued goes through in
 * batches; both paths end in Compare. The index records which table rows have been taken, so
 * Finish has to come last: it reports whatever no expected row took.
 */
#include "transfer/reconcile/TableMatch.h"

#include "data/store/QorColumn.h"
#include "transfer/reconcile/LoadedTable.h"

// Keeps references to the table's columns and to the tally, so both must outlive the match.
TableMatch::TableMatch(QString table, const LoadedTable& actual, std::vector<uint32_t> rows, const char* key,
                       const char* object, const std::vector<const char*>& columns, CheckTally& tally,
                       int realDigits)
    : table_(std::move(table)),
      index_(actual[key], std::move(rows)),
      object_(actual[object]),
      key_(actual[key]),
      tally_(tally),
      objectIsKey_(qstrcmp(key, object) == 0),
      realDigits_(realDigits) {
  for (const char* name : columns) {
    columns_.push_back(&actual[name]);
    names_.push_back(QString::fromLatin1(name));
  }
}

// The object is left out where it would only repeat the key: object 5 with key 5 reads "table 5",
// with key 12 "table 5 12".
QString TableMatch::Named(QByteArrayView object, QByteArrayView key) const {
  if (objectIsKey_ || object == key) return table_ + QLatin1Char(' ') + DecodeUtf8(key);
  return table_ + QLatin1Char(' ') + DecodeUtf8(object) + QLatin1Char(' ') + DecodeUtf8(key);
}

namespace {

// Rows queued before they are compared: enough to keep the fetches ahead of
// the reads, few enough to stay in the cache.
constexpr size_t kBatch = 64;

}  // namespace

std::optional<uint32_t> TableMatch::Expect(QByteArrayView key, QByteArrayView object, const std::vector<Want>& wants) {
  const std::optional<uint32_t> row = index_.Take(key);
  Compare(row, key, object, wants.data());
  return row;
}

void TableMatch::Compare(std::optional<uint32_t> row, QByteArrayView key, QByteArrayView object, const Want* wants) {
  if (!row) {
    tally_.Fails(object, [&] { return Named(object, key) + QStringLiteral(": нет строки"); });
    return;
  }
  bool same = true;
  // Stops at the first column that differs. Differences goes over all columns again for the
  // message, so a row that matches costs no text.
  for (size_t i = 0; i < columns_.size() && same; ++i) same = wants[i].Matches(*columns_[i], *row, realDigits_);
  if (same) {
    tally_.Holds();
  } else {
    tally_.Fails(object, [&] { return Named(object, key) + QStringLiteral(": ") + Differences(*row, wants); });
  }
}

QString TableMatch::Differences(uint32_t row, const Want* wants) const {
  QStringList differences;
  for (size_t i = 0; i < columns_.size(); ++i)
    if (!wants[i].Matches(*columns_[i], row, realDigits_))
      differences << names_[i] + QLatin1Char(' ') + wants[i].ShownCell(*columns_[i], row) + QStringLiteral(" ≠ ") +
                         wants[i].Shown();
  return differences.join(QStringLiteral(", "));
}

// Needs exactly one Want per column: CompareQueued finds those of queued row i at i *
// columns_.size(), so with 5 columns row 3 starts at 15, and a short list would shift every later
// row of the batch.
void TableMatch::Queue(QByteArrayView key, QByteArrayView object, const std::vector<Want>& wants) {
  const KeyIndex::Probe probe = index_.ProbeOf(key);
  index_.PrefetchSlot(probe);
  queued_.push_back({key, object, probe});
  queuedWants_.insert(queuedWants_.end(), wants.begin(), wants.end());
  if (queued_.size() == kBatch) CompareQueued();
}

// Buffers are handed out in turn and reused after each batch, so a text in one is good only until
// its row has been compared.
QByteArray& TableMatch::Scratch() {
  if (scratchUsed_ == scratch_.size()) scratch_.emplace_back();
  return scratch_[scratchUsed_++];
}

// The slots were fetched as the rows were queued; now the cells of the rows
// they point at, then the comparisons.
void TableMatch::CompareQueued() {
  for (const Queued& queued : queued_) {
    const std::optional<uint32_t> row = index_.RowAt(queued.probe);
    if (!row) continue;
    index_.PrefetchRow(*row);
    key_.Prefetch(*row);
    for (const QorColumn* column : columns_) column->Prefetch(*row);
  }
  // Texts too long to be kept in their reference, once that has come.
  for (const Queued& queued : queued_) {
    const std::optional<uint32_t> row = index_.RowAt(queued.probe);
    if (!row) continue;
    key_.PrefetchText(*row);
    for (const QorColumn* column : columns_) column->PrefetchText(*row);
  }
  for (size_t i = 0; i < queued_.size(); ++i) {
    const Queued& queued = queued_[i];
    // Rows are taken only here, in the order queued; the two loops above merely look them up.
    Compare(index_.Take(queued.key, queued.probe), queued.key, queued.object, &queuedWants_[i * columns_.size()]);
  }
  // These are reset together: the queued views may point into the scratch buffers, and the Wants
  // are found by a row's place in the queue.
  queued_.clear();
  queuedWants_.clear();
  scratchUsed_ = 0;
}

void TableMatch::Finish() {
  // The last batch is usually not full. Without this its rows would still count as untaken and be
  // reported as surplus.
  CompareQueued();
  for (const uint32_t row : index_.Untaken()) {
    const QByteArray object = object_.TextFormAt(row), key = key_.TextFormAt(row);
    tally_.Fails(object, [&] { return Named(object, key) + QStringLiteral(": лишняя строка"); });
  }
}
