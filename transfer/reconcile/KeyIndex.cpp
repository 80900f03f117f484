#include "transfer/reconcile/KeyIndex.h"

#include "data/qor/QorColumn.h"

#include <QHashFunctions>

KeyIndex::KeyIndex(const QorColumn& keys, std::vector<uint32_t> rows)
    : keys_(keys), rows_(std::move(rows)), taken_(rows_.size(), false) {
  if (keys_.CellStorage() != QorColumn::Storage::Text) {
    texts_.reserve(rows_.size());
    for (const uint32_t row : rows_) texts_.push_back(keys_.TextFormAt(row));
  }
  size_t size = 16;
  while (size < rows_.size() * 2) size *= 2;
  slots_.assign(size, 0);
  for (size_t entry = 0; entry < rows_.size(); ++entry) {
    if (keys_.IsNull(rows_[entry])) continue;
    size_t slot = SlotOf(KeyOf(entry));
    while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
    slots_[slot] = static_cast<uint32_t>(entry + 1);
  }
}

QByteArrayView KeyIndex::KeyOf(size_t entry) const {
  if (!texts_.empty()) return texts_[entry];
  return keys_.TextAt(rows_[entry]);
}

size_t KeyIndex::SlotOf(QByteArrayView key) const { return qHash(key) & (slots_.size() - 1); }

std::optional<uint32_t> KeyIndex::Take(QByteArrayView key) {
  for (size_t slot = SlotOf(key); slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1)) {
    const size_t entry = slots_[slot] - 1;
    if (!taken_[entry] && KeyOf(entry) == key) {
      taken_[entry] = true;
      return rows_[entry];
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> KeyIndex::Find(QByteArrayView key) const {
  for (size_t slot = SlotOf(key); slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1)) {
    const size_t entry = slots_[slot] - 1;
    if (KeyOf(entry) == key) return rows_[entry];
  }
  return std::nullopt;
}

std::vector<uint32_t> KeyIndex::Untaken() const {
  std::vector<uint32_t> rows;
  for (size_t entry = 0; entry < rows_.size(); ++entry)
    if (!taken_[entry]) rows.push_back(rows_[entry]);
  return rows;
}
