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
  std::optional<uint32_t> Take(QByteArrayView key);
  // The row of the key, taken or not, without taking it.
  std::optional<uint32_t> Find(QByteArrayView key) const;
  // The rows no Take took, in the order given.
  std::vector<uint32_t> Untaken() const;

 private:
  QByteArrayView KeyOf(size_t entry) const;
  size_t SlotOf(QByteArrayView key) const;

  const QorColumn& keys_;
  std::vector<uint32_t> rows_;
  std::vector<QByteArray> texts_;  // the keys of a column that holds no texts
  std::vector<uint32_t> slots_;    // an entry of rows_ plus one, 0 for a free slot
  std::vector<bool> taken_;        // by entry
};
