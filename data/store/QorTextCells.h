#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include "data/store/QorCellMemory.h"
#include "data/store/QorChunkedVector.h"

#include <cstdint>
#include <vector>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "short texts are kept in the low bytes of their reference");

// The texts of a column's cells. Each distinct text is kept once, its bytes
// in an arena, and each cell holds the number of its text: four bytes a
// cell, and the bytes of a text that a thousand records repeat (a
// department, a norm's cipher, an object's inventory number) once. A column
// whose texts are mostly distinct (record keys) gains nothing from the
// numbers: once it has more than a few of them, each cell holds its text's
// reference itself instead, eight bytes, and texts are no longer looked up.
class QorTextCells {
 public:
  static constexpr uint32_t kMaxTextBytes = (1u << 24) - 1;

  size_t size() const { return coded_ ? codes_.size() : refs_.size(); }
  // A text of at most kMaxTextBytes.
  void push_back(QByteArrayView text) {
    uint32_t code = 0;
    if (coded_ && Numbered(text, code)) return codes_.push_back(code);
    refs_.push_back(Store(text));
  }
  void Set(size_t row, QByteArrayView text) {
    uint32_t code = 0;
    if (coded_ && Numbered(text, code)) {
      codes_[row] = code;
      return;
    }
    refs_[row] = Store(text);
  }
  // Cells of the empty text up to count.
  void resize(size_t count);
  // Keeps the cells given, in the order given: cell i becomes what cell
  // order[i] was. The texts stay where they are.
  void Permute(const std::vector<uint32_t>& order);
  void clear();

  // Valid until a text is added.
  QByteArrayView operator[](size_t row) const {
    const uint64_t& ref = RefAt(row);
    if (ref & kInline)  // the bytes are in the reference itself
      return QByteArrayView(reinterpret_cast<const char*>(&ref), static_cast<qsizetype>((ref >> 56) & 7));
    return QByteArrayView(arena_[ref >> 48] + ((ref >> 24) & kLengthMask), static_cast<qsizetype>(ref & kLengthMask));
  }
  // Whether two cells hold the same text, where that is known without
  // comparing them: true for the same text, false where it is not known.
  bool KnownSame(size_t a, size_t b) const { return coded_ && codes_[a] == codes_[b]; }

  // See QorColumn::Prefetch.
  [[gnu::always_inline]] void Prefetch(size_t row) const {
    if (coded_)
      __builtin_prefetch(&codes_[row]);
    else
      __builtin_prefetch(&refs_[row]);
  }
  [[gnu::always_inline]] void PrefetchText(size_t row) const {
    const uint64_t ref = RefAt(row);
    if (!(ref & kInline)) __builtin_prefetch(arena_[ref >> 48] + ((ref >> 24) & kLengthMask));
  }

  size_t bytes() const;

 private:
  static constexpr uint64_t kLengthMask = (uint64_t{1} << 24) - 1;
  // A text of up to seven bytes is kept in its reference: the bytes in the
  // low seven bytes, the length and this mark in the high one.
  static constexpr uint64_t kInline = uint64_t{1} << 63;
  static constexpr uint64_t kEmptyText = kInline;

  const uint64_t& RefAt(size_t row) const { return coded_ ? distinct_[codes_[row]] : refs_[row]; }
  // The number of a text, a new one for a text not seen before. False when
  // a new one would be more than numbers pay for: the cells hold their
  // references from then on, and the text is to be stored as one.
  bool Numbered(QByteArrayView text, uint32_t& code);
  void Rehash();
  void StopCoding();
  // A reference to the text, its bytes copied into the arena when it is
  // longer than a reference holds.
  uint64_t Store(QByteArrayView text);
  QByteArrayView TextOf(const uint64_t& ref) const {
    if (ref & kInline)
      return QByteArrayView(reinterpret_cast<const char*>(&ref), static_cast<qsizetype>((ref >> 56) & 7));
    return QByteArrayView(arena_[ref >> 48] + ((ref >> 24) & kLengthMask), static_cast<qsizetype>(ref & kLengthMask));
  }

  bool coded_ = true;
  QorChunkedVector<uint32_t> codes_;  // by cell, while coded
  std::vector<uint64_t> distinct_;    // the reference of each text numbered, while coded
  std::vector<uint32_t> slots_;       // open addressing over distinct_ by hash: number plus one
  uint32_t lastCode_ = 0;             // the text added last: runs of one text need no lookup
  static constexpr uint32_t kNoCode = UINT32_MAX;
  uint32_t emptyCode_ = kNoCode;      // the empty text's, once it has one
  QorChunkedVector<uint64_t> refs_;   // by cell, once not coded

  // A text cell's reference is a short text itself, or (chunk << 48 |
  // offset << 24 | length) into the arena.
  std::vector<char*> arena_;  // chunks held by arenaMemory_
  QorCellMemory arenaMemory_;
  std::vector<uint32_t> arenaSize_;  // capacity of each arena chunk
  uint32_t arenaUsed_ = 0;           // bytes used in the last chunk
  size_t arenaBytes_ = 0;
};
