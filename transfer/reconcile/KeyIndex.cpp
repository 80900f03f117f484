/*
 * Finds rows by key text in an open-addressing hash table. The constructor enters the rows whose
 * key is not null into slots_, and Take and Find walk from the key's start slot until they match
 * or meet a free slot. Slots are never emptied: a taken row is marked in taken_ alone, so walks
 * past it stay unbroken. The key column is held by reference and must outlive the index.
 */
#include "transfer/reconcile/KeyIndex.h"

#include "data/store/QorColumn.h"

#include <algorithm>
#include <cstring>

namespace {

// A hash of the key's bytes, eight at a time, each mixed by a multiply and
// a shift: far cheaper than a general-purpose hash for the short keys of
// these tables, and mixed well enough for probing by the low bits.
uint64_t HashOf(QByteArrayView key) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  // The length seeds the hash because a last word shorter than eight bytes is padded with zeros:
  // without it, "a" and "a" followed by a zero byte would hash alike.
  uint64_t hash = static_cast<uint64_t>(key.size()) * kMultiplier;
  const char* bytes = key.data();
  qsizetype left = key.size();
  for (; left > 0; bytes += 8, left -= 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes, static_cast<size_t>(std::min<qsizetype>(left, 8)));
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  hash *= kMultiplier;
  return hash ^ (hash >> 32);
}

}  // namespace

KeyIndex::KeyIndex(const QorColumn& keys, std::vector<uint32_t> rows)
    : keys_(keys), rows_(std::move(rows)), taken_((keys.Size() + 63) / 64, 0) {
  if (keys_.CellStorage() != QorColumn::Storage::Text) {
    texts_.resize(keys_.Size());
    for (const uint32_t row : rows_) texts_[row] = keys_.TextFormAt(row);
  }
  // A power of two, so that a mask wraps the search, and at least twice the rows, so that a free
  // slot ends it: 20 rows take the size through 16 and 32 to 64.
  size_t size = 16;
  while (size < rows_.size() * 2) size *= 2;
  slots_.assign(size, 0);
  // A block of keys at a time: their slots are fetched before any is filled.
  constexpr size_t kBlock = 64;
  Probe probes[kBlock];
  for (size_t first = 0; first < rows_.size(); first += kBlock) {
    const size_t count = std::min(kBlock, rows_.size() - first);
    for (size_t i = 0; i < count; ++i) {
      probes[i] = ProbeOf(KeyOf(rows_[first + i]));
      PrefetchSlot(probes[i]);
    }
    for (size_t i = 0; i < count; ++i) {
      const uint32_t row = rows_[first + i];
      if (keys_.IsNull(row)) continue;
      // Rows of one key go in by their order in rows_, so Take meets the earliest given first.
      size_t slot = probes[i].slot;
      while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
      slots_[slot] = uint64_t{probes[i].tag} << 32 | (row + 1);
    }
  }
}

QByteArrayView KeyIndex::KeyOf(uint32_t row) const {
  if (!texts_.empty()) return texts_[row];
  return keys_.TextAt(row);
}

KeyIndex::Probe KeyIndex::ProbeOf(QByteArrayView key) const {
  const uint64_t hash = HashOf(key);
  return {static_cast<size_t>(hash) & (slots_.size() - 1), static_cast<uint32_t>(hash >> 32)};
}

std::optional<uint32_t> KeyIndex::Take(QByteArrayView key, const Probe& probe) {
  for (size_t slot = probe.slot; slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1)) {
    if (static_cast<uint32_t>(slots_[slot] >> 32) != probe.tag) continue;
    const uint32_t row = static_cast<uint32_t>(slots_[slot]) - 1;
    // A taken duplicate is passed over, and the walk goes on to the key's next row.
    if (!Taken(row) && SameBytes(KeyOf(row), key)) {
      taken_[row >> 6] |= uint64_t{1} << (row & 63);
      return row;
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> KeyIndex::Find(QByteArrayView key) const {
  const Probe probe = ProbeOf(key);
  for (size_t slot = probe.slot; slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1)) {
    if (static_cast<uint32_t>(slots_[slot] >> 32) != probe.tag) continue;
    const uint32_t row = static_cast<uint32_t>(slots_[slot]) - 1;
    if (SameBytes(KeyOf(row), key)) return row;
  }
  return std::nullopt;
}

std::vector<uint32_t> KeyIndex::Untaken() const {
  std::vector<uint32_t> rows;
  for (const uint32_t row : rows_)
    if (!Taken(row)) rows.push_back(row);
  return rows;
}
