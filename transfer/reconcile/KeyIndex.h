#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

class QorColumn;

// Whether two texts hold the same bytes. Inline, eight bytes at a time: the
// reconciliation compares millions of short keys and codes, for which a
// call into the library's memcmp costs more than the comparison.
inline bool SameBytes(QByteArrayView a, QByteArrayView b) {
  if (a.size() != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  qsizetype left = a.size();
  for (; left >= 8; x += 8, y += 8, left -= 8) {
    uint64_t p, q;
    std::memcpy(&p, x, 8);
    std::memcpy(&q, y, 8);
    if (p != q) return false;
  }
  for (; left > 0; ++x, ++y, --left)
    if (*x != *y) return false;
  return true;
}

// The rows of a table found by the text of a key column, each row taken at
// most once: a key the table holds twice leaves its second row untaken, and
// whatever no expected row took is what the table holds beyond them. A row
// whose key is NULL is found by no key.
class KeyIndex {
 public:
  // Where a key's search starts, and what the key is first told by.
  struct Probe {
    size_t slot;   // where the search starts
    uint32_t tag;  // the hash's high bits, kept in the slot beside the row
  };

  KeyIndex(const QorColumn& keys, std::vector<uint32_t> rows);

  // The first untaken row of the key, now taken.
  std::optional<uint32_t> Take(QByteArrayView key) { return Take(key, ProbeOf(key)); }
  // The same, the key's probe known.
  std::optional<uint32_t> Take(QByteArrayView key, const Probe& probe);
  // The row of the key, taken or not, without taking it.
  std::optional<uint32_t> Find(QByteArrayView key) const;
  // The rows no Take took, in the order given.
  std::vector<uint32_t> Untaken() const;

  // For looking many keys up at once: where a key's search starts, then the
  // row that slot holds (most often the key's row), each fetched ahead of
  // being read.
  Probe ProbeOf(QByteArrayView key) const;
  [[gnu::always_inline]] void PrefetchSlot(const Probe& probe) const { __builtin_prefetch(&slots_[probe.slot]); }
  std::optional<uint32_t> RowAt(const Probe& probe) const {
    const uint64_t slot = slots_[probe.slot];
    return slot != 0 ? std::optional<uint32_t>(static_cast<uint32_t>(slot) - 1) : std::nullopt;
  }
  [[gnu::always_inline]] void PrefetchRow(uint32_t row) const { __builtin_prefetch(&taken_[row >> 6]); }

 private:
  QByteArrayView KeyOf(uint32_t row) const;
  bool Taken(uint32_t row) const { return (taken_[row >> 6] >> (row & 63)) & 1u; }

  const QorColumn& keys_;
  std::vector<uint32_t> rows_;
  std::vector<QByteArray> texts_;  // by row: the keys of a column that holds no texts
  // A row plus one in the low half, its key's tag in the high half; 0 for a
  // free slot. A key is compared only with rows of its own tag.
  std::vector<uint64_t> slots_;
  std::vector<uint64_t> taken_;    // a bit by row
};
