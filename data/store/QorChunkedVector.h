#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/store/QorCellMemory.h"

// A growable array in fixed chunks: growing never copies what is stored, and
// no more than one chunk stands unused, so a table of millions of rows costs
// what its cells need and no doubling reserve on top. The chunks of a large
// vector lie in huge pages (QorCellMemory).
template <typename T, unsigned kChunkBits = 16>
class QorChunkedVector {
 public:
  static constexpr size_t kChunk = size_t{1} << kChunkBits;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](size_t i) { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  const T& operator[](size_t i) const { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }

  void push_back(const T& value) {
    // A new chunk is left uninitialised: every element below size() has been
    // written, and pages not yet reached cost no resident memory.
    if ((size_ >> kChunkBits) >= chunks_.size()) chunks_.push_back(memory_.TakeCells<T>(kChunk));
    (*this)[size_++] = value;
  }

  // Sets the size, filling new elements with value.
  void assign(size_t count, const T& value) {
    clear();
    for (size_t i = 0; i < count; ++i) push_back(value);
  }

  void resize(size_t count, const T& value = T()) {
    while (size_ < count) push_back(value);
    size_ = count;
  }

  void clear() {
    chunks_.clear();
    memory_.Clear();
    size_ = 0;
  }

  size_t bytes() const { return chunks_.size() * kChunk * sizeof(T); }

  // The elements given, in the order given: element i is element order[i]
  // of this one. Each is fetched well ahead, the elements being read out of
  // their order.
  QorChunkedVector Permuted(const std::vector<uint32_t>& order) const {
    constexpr size_t kAhead = 16;
    QorChunkedVector permuted;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i + kAhead < order.size()) __builtin_prefetch(&(*this)[order[i + kAhead]]);
      permuted.push_back((*this)[order[i]]);
    }
    return permuted;
  }

 private:
  std::vector<T*> chunks_;
  QorCellMemory memory_;
  size_t size_ = 0;
};
