#include "transfer/reconcile/KeyIndex.h"

#include "data/qor/QorColumn.h"

#include <QHashFunctions>

KeyIndex::KeyIndex(const QorColumn& keys, std::vector<uint32_t> rows)
    : keys_(keys), rows_(std::move(rows)), taken_((keys.Size() + 63) / 64, 0) {
  if (keys_.CellStorage() != QorColumn::Storage::Text) {
    texts_.resize(keys_.Size());
    for (const uint32_t row : rows_) texts_[row] = keys_.TextFormAt(row);
  }
  size_t size = 16;
  while (size < rows_.size() * 2) size *= 2;
  slots_.assign(size, 0);
  for (const uint32_t row : rows_) {
    if (keys_.IsNull(row)) continue;
    size_t slot = SlotOf(KeyOf(row));
    while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
    slots_[slot] = row + 1;
  }
}

QByteArrayView KeyIndex::KeyOf(uint32_t row) const {
  if (!texts_.empty()) return texts_[row];
  return keys_.TextAt(row);
}

size_t KeyIndex::SlotOf(QByteArrayView key) const { return qHash(key) & (slots_.size() - 1); }

std::optional<uint32_t> KeyIndex::Take(QByteArrayView key, size_t slot) {
  for (; slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1)) {
    const uint32_t row = slots_[slot] - 1;
    if (!Taken(row) && KeyOf(row) == key) {
      taken_[row >> 6] |= uint64_t{1} << (row & 63);
      return row;
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> KeyIndex::Find(QByteArrayView key) const {
  for (size_t slot = SlotOf(key); slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1)) {
    const uint32_t row = slots_[slot] - 1;
    if (KeyOf(row) == key) return row;
  }
  return std::nullopt;
}

std::vector<uint32_t> KeyIndex::Untaken() const {
  std::vector<uint32_t> rows;
  for (const uint32_t row : rows_)
    if (!Taken(row)) rows.push_back(row);
  return rows;
}
