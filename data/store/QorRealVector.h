#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <climits>
#include <cstdint>
#include <vector>

#include "data/store/QorCellMemory.h"

// A growable array of doubles in fixed chunks, as QorChunkedVector, that
// keeps most card-file values in half the memory: a chunk holds each value
// that is a whole number of hundredths within 32 bits (an amount in kopecks
// up to 21 million, a date without a time of day) as a 4-byte count of
// hundredths, and the few others (a building's cost, a date with a time) as
// exceptions beside them; a chunk with too many exceptions turns into plain
// doubles. A value is kept as hundredths only when dividing them by 100
// gives back that very double, so reading always gives exactly what was
// stored. The chunks of a large vector lie in huge pages (QorCellMemory).
class QorRealVector {
  static constexpr unsigned kChunkBits = 16;
  static constexpr size_t kChunk = size_t{1} << kChunkBits;
  // The mark of a cell whose value is an exception, and how many a chunk
  // keeps before doubles cost less.
  static constexpr int32_t kException = INT32_MIN;
  static constexpr size_t kMaxExceptions = kChunk / 16;

 public:
  size_t size() const { return size_; }

  double operator[](size_t i) const {
    const Chunk& chunk = chunks_[i >> kChunkBits];
    const size_t at = i & (kChunk - 1);
    return chunk.hundredths ? NarrowAt(chunk, at) : chunk.doubles[at];
  }

  void Set(size_t i, double value) {
    Chunk& chunk = chunks_[i >> kChunkBits];
    const size_t at = i & (kChunk - 1);
    if (chunk.hundredths) {
      const bool wasException = i < size_ && chunk.hundredths[at] == kException;
      int32_t hundredths = 0;
      if (AsHundredths(value, hundredths)) {
        if (wasException) chunk.exceptions.erase(FindException(chunk, at));
        chunk.hundredths[at] = hundredths;
        return;
      }
      if (wasException) {
        FindException(chunk, at)->value = value;
        return;
      }
      if (chunk.exceptions.size() < kMaxExceptions) {
        chunk.exceptions.insert(FindException(chunk, at), Exception{static_cast<uint32_t>(at), value});
        chunk.hundredths[at] = kException;
        return;
      }
      Widen(chunk, std::min(kChunk, size_ - (i & ~(kChunk - 1))));  // the values stored so far
    }
    chunk.doubles[at] = value;
  }

  void push_back(double value) {
    ChunkToAppend();
    Set(size_, value);  // a chunk that widens now carries the values before this one
    ++size_;
  }

  // Appends 0.0, which every chunk keeps as it is, with nothing to compute:
  // the cell of a new row before its value is set.
  void push_back_zero() {
    Chunk& chunk = ChunkToAppend();
    const size_t at = size_ & (kChunk - 1);
    if (chunk.hundredths)
      chunk.hundredths[at] = 0;
    else
      chunk.doubles[at] = 0.0;
    ++size_;
  }

  // Appends another vector's cell: where both keep hundredths, as they are,
  // with nothing to compute; otherwise by its value.
  void AppendFrom(const QorRealVector& other, size_t i) {
    const Chunk& from = other.chunks_[i >> kChunkBits];
    const int32_t hundredths = from.hundredths ? from.hundredths[i & (kChunk - 1)] : kException;
    if (hundredths != kException) {
      Chunk& chunk = ChunkToAppend();
      if (chunk.hundredths) {
        chunk.hundredths[size_ & (kChunk - 1)] = hundredths;
        ++size_;
        return;
      }
    }
    push_back(other[i]);
  }

  void resize(size_t count, double value = 0.0) {
    while (size_ < count) push_back(value);
    size_ = count;
  }

  void clear() {
    chunks_.clear();
    memory_.Clear();
    size_ = 0;
  }

  // Forced inline, as QorColumn::Prefetch is.
  [[gnu::always_inline]] void Prefetch(size_t i) const {
    const Chunk& chunk = chunks_[i >> kChunkBits];
    const size_t at = i & (kChunk - 1);
    if (chunk.hundredths)
      __builtin_prefetch(&chunk.hundredths[at]);
    else
      __builtin_prefetch(&chunk.doubles[at]);
  }

  size_t bytes() const {
    size_t total = 0;
    for (const Chunk& chunk : chunks_)
      total += kChunk * (chunk.hundredths ? sizeof(int32_t) : sizeof(double)) +
               chunk.exceptions.capacity() * sizeof(Exception);
    return total;
  }

 private:
  struct Exception {
    uint32_t at;  // the cell within its chunk
    double value;
  };
  struct Chunk {
    int32_t* hundredths;                // set while the chunk is narrow
    double* doubles;                    // set once it is not
    std::vector<Exception> exceptions;  // of a narrow chunk, in cell order
  };

  // The exception of a cell, or where it would go.
  template <typename Exceptions>
  static auto FindException(Exceptions& exceptions, size_t at) {
    return std::lower_bound(exceptions.begin(), exceptions.end(), at,
                            [](const Exception& e, size_t cell) { return e.at < cell; });
  }
  static std::vector<Exception>::iterator FindException(Chunk& chunk, size_t at) {
    return FindException(chunk.exceptions, at);
  }
  // The chunk the next element goes into, a new one when the last is full.
  // A new chunk is left uninitialised: every element below size() has been
  // written, and pages not yet reached cost no resident memory.
  Chunk& ChunkToAppend() {
    if ((size_ >> kChunkBits) >= chunks_.size())
      chunks_.push_back(Chunk{memory_.TakeCells<int32_t>(kChunk), nullptr, {}});
    return chunks_[size_ >> kChunkBits];
  }

  // A cell of a chunk still kept as hundredths.
  static double NarrowAt(const Chunk& chunk, size_t at) {
    const int32_t hundredths = chunk.hundredths[at];
    return hundredths != kException ? static_cast<double>(hundredths) / 100.0
                                    : FindException(chunk.exceptions, at)->value;
  }

  static bool AsHundredths(double value, int32_t& hundredths) {
    const double product = value * 100.0;
    if (!(std::fabs(product) < 4e15)) return false;  // NaN fails as well
    // Rounds to the nearest whole number, ties to even, as nearbyint does in
    // the default rounding mode, without a call into the library: adding
    // 1.5 * 2^52 leaves no bits for a fraction, and taking it away again is
    // exact.
    constexpr double kNoFraction = 6755399441055744.0;
    const double scaled = (product + kNoFraction) - kNoFraction;
    if (!(scaled >= -2147483647.0 && scaled <= 2147483647.0)) return false;
    hundredths = static_cast<int32_t>(scaled);
    const double back = static_cast<double>(hundredths) / 100.0;
    return back == value && std::signbit(back) == std::signbit(value);
  }

  // The chunk's first count values as doubles.
  void Widen(Chunk& chunk, size_t count) {
    chunk.doubles = memory_.TakeCells<double>(kChunk);
    for (size_t i = 0; i < count; ++i) chunk.doubles[i] = NarrowAt(chunk, i);
    memory_.Give(reinterpret_cast<char*>(chunk.hundredths), kChunk * sizeof(int32_t));
    chunk.hundredths = nullptr;
    chunk.exceptions = std::vector<Exception>();
  }

  std::vector<Chunk> chunks_;
  QorCellMemory memory_;
  size_t size_ = 0;
};
