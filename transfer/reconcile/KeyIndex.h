#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

class QorColumn;

// The rows of a table found by the text of a key column, each row taken at
// most once: a key the table holds twice leaves its second row untaken, and
// whatever no expected row took is what the table holds beyond them. A row
// whose key is NULL is found by no key.
class KeyIndex {
 public:
  KeyIndex(const QorColumn& keys, std::vector<uint32_t> rows);

  // The first untaken row of the key, now taken.
  std::optional<uint32_t> Take(QByteArrayView key) { return Take(key, SlotOf(key)); }
  // The same, the key's slot known.
  std::optional<uint32_t> Take(QByteArrayView key, size_t slot);
  // The row of the key, taken or not, without taking it.
  std::optional<uint32_t> Find(QByteArrayView key) const;
  // The rows no Take took, in the order given.
  std::vector<uint32_t> Untaken() const;

  // For looking many keys up at once: the slot a key's search starts at,
  // then the row that slot holds (most often the key's row), each fetched
  // ahead of being read.
  size_t SlotOf(QByteArrayView key) const;
  [[gnu::always_inline]] void PrefetchSlot(size_t slot) const { __builtin_prefetch(&slots_[slot]); }
  std::optional<uint32_t> RowAt(size_t slot) const {
    return slots_[slot] != 0 ? std::optional<uint32_t>(slots_[slot] - 1) : std::nullopt;
  }
  [[gnu::always_inline]] void PrefetchRow(uint32_t row) const { __builtin_prefetch(&taken_[row >> 6]); }

 private:
  QByteArrayView KeyOf(uint32_t row) const;
  bool Taken(uint32_t row) const { return (taken_[row >> 6] >> (row & 63)) & 1u; }

  const QorColumn& keys_;
  std::vector<uint32_t> rows_;
  std::vector<QByteArray> texts_;  // by row: the keys of a column that holds no texts
  std::vector<uint32_t> slots_;    // a row plus one, 0 for a free slot
  std::vector<uint64_t> taken_;    // a bit by row
};
