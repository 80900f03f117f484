/*
 * Keeps cell texts as 64-bit references and numbers the distinct ones while that pays. Numbered
 * tries the last text, the empty text and then the hash table, and calls Store for a new one; past
 * the limit it calls StopCoding, which turns every code into its reference, and the caller stores
 * the text itself. The switch holds until clear, and arena bytes stay put until then, so
 * references outlive it.
 */
#include "data/store/QorTextCells.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kFirstArenaChunk = 1u << 16;
// Numbers pay while a column has at most this many texts, or a quarter as
// many as it has cells.
constexpr size_t kFewTexts = size_t{1} << 16;

uint64_t HashOf(QByteArrayView text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash ^ (hash >> 29);
}

}  // namespace

uint64_t QorTextCells::Store(QByteArrayView text) {
  const auto len = static_cast<uint32_t>(text.size());
  if (len <= 7) {
    uint64_t ref = 0;
    if (len) std::memcpy(&ref, text.data(), len);
    // "AB" becomes 0x8200000000004241: the bytes lowest, the length 2 and the mark in the top
    // byte.
    return ref | kInline | (uint64_t{len} << 56);
  }
  if (arena_.empty() || arenaSize_.back() - arenaUsed_ < len) {
    // Chunks grow from 64 KiB to 16 MiB; a text never spans two of them.
    const uint32_t next =
        arena_.empty() ? kFirstArenaChunk : std::min<uint32_t>(arenaSize_.back() * 2, kMaxTextBytes + 1);
    // The 16 MiB cap keeps each offset within its 24 bits; a text longer than the next size gets a
    // chunk of its own length.
    const uint32_t size = std::max(next, len);
    arena_.push_back(arenaMemory_.Take(size));
    arenaSize_.push_back(size);
    arenaUsed_ = 0;
    arenaBytes_ += size;
  }
  const uint64_t chunk = arena_.size() - 1;
  if (len) std::memcpy(arena_.back() + arenaUsed_, text.data(), len);
  const uint64_t ref = (chunk << 48) | (uint64_t{arenaUsed_} << 24) | len;
  arenaUsed_ += len;
  return ref;
}

bool QorTextCells::Numbered(QByteArrayView text, uint32_t& code) {
  if (!distinct_.empty() && TextOf(distinct_[lastCode_]) == text) {
    code = lastCode_;
    return true;
  }
  // The empty text of every new row, before its value is set.
  if (text.isEmpty() && emptyCode_ != kNoCode) {
    code = emptyCode_;
    return true;
  }
  // Growing comes before the probe, since a rehash would make the slot found below meaningless.
  if ((distinct_.size() + 1) * 2 > slots_.size()) Rehash();
  const size_t mask = slots_.size() - 1;
  size_t slot = HashOf(text) & mask;
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (TextOf(distinct_[slots_[slot] - 1]) != text) continue;
    code = lastCode_ = slots_[slot] - 1;
    return true;
  }
  // With 1000000 cells the limit is 250000 texts; below 262144 cells it stays at 65536.
  if (distinct_.size() >= std::max(kFewTexts, codes_.size() / 4)) {
    StopCoding();
    return false;
  }
  code = lastCode_ = static_cast<uint32_t>(distinct_.size());
  distinct_.push_back(Store(text));
  slots_[slot] = code + 1;
  if (text.isEmpty()) emptyCode_ = code;
  return true;
}

void QorTextCells::Rehash() {
  slots_.assign(std::max<size_t>(64, slots_.size() * 2), 0);
  const size_t mask = slots_.size() - 1;
  // The numbered texts all differ, so a free slot is enough and no texts are compared.
  for (size_t code = 0; code < distinct_.size(); ++code) {
    size_t slot = HashOf(TextOf(distinct_[code])) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<uint32_t>(code) + 1;
  }
}

void QorTextCells::StopCoding() {
  refs_.clear();
  for (size_t row = 0; row < codes_.size(); ++row) refs_.push_back(distinct_[codes_[row]]);
  coded_ = false;
  codes_.clear();
  distinct_ = {};
  slots_ = {};
  emptyCode_ = kNoCode;
}

void QorTextCells::resize(size_t count) {
  if (!coded_) return refs_.resize(count, kEmptyText);
  uint32_t empty = 0;
  // When Numbered refuses, StopCoding has already moved the cells to refs_, so that is what must
  // grow.
  if (count > codes_.size() && !Numbered(QByteArrayView(), empty)) return refs_.resize(count, kEmptyText);
  codes_.resize(count, empty);
}

void QorTextCells::Permute(const std::vector<uint32_t>& order) {
  if (coded_)
    codes_ = codes_.Permuted(order);
  else
    refs_ = refs_.Permuted(order);
}

void QorTextCells::clear() {
  coded_ = true;
  codes_.clear();
  distinct_ = {};
  slots_ = {};
  lastCode_ = 0;
  emptyCode_ = kNoCode;
  refs_.clear();
  arena_.clear();
  arenaMemory_ = QorCellMemory();
  arenaSize_.clear();
  arenaUsed_ = 0;
  arenaBytes_ = 0;
}

size_t QorTextCells::bytes() const {
  return codes_.bytes() + refs_.bytes() + distinct_.capacity() * sizeof(uint64_t) +
         slots_.capacity() * sizeof(uint32_t) + arenaBytes_;
}
