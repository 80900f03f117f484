#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A growable array of doubles in fixed chunks, as QorChunkedVector, that
// keeps most card-file values in half the memory: a chunk whose values are
// all whole numbers of hundredths within 32 bits (amounts in kopecks, dates
// without a time of day) holds each as a 4-byte count of hundredths, and the
// first value that is not turns the chunk into plain doubles. A value is
// kept as hundredths only when dividing them by 100 gives back that very
// double, so reading always gives exactly what was stored.
class QorRealVector {
  static constexpr unsigned kChunkBits = 16;
  static constexpr size_t kChunk = size_t{1} << kChunkBits;

 public:
  size_t size() const { return size_; }

  double operator[](size_t i) const {
    const Chunk& chunk = chunks_[i >> kChunkBits];
    const size_t at = i & (kChunk - 1);
    return chunk.hundredths ? static_cast<double>(chunk.hundredths[at]) / 100.0 : chunk.doubles[at];
  }

  void Set(size_t i, double value) {
    Chunk& chunk = chunks_[i >> kChunkBits];
    const size_t at = i & (kChunk - 1);
    if (chunk.hundredths) {
      int32_t hundredths = 0;
      if (AsHundredths(value, hundredths)) {
        chunk.hundredths[at] = hundredths;
        return;
      }
      Widen(chunk, std::min(kChunk, size_ - (i & ~(kChunk - 1))));  // the values stored so far
    }
    chunk.doubles[at] = value;
  }

  void push_back(double value) {
    // A new chunk is left uninitialised: every element below size() has been
    // written, and pages not yet reached cost no resident memory.
    if ((size_ >> kChunkBits) >= chunks_.size())
      chunks_.push_back(Chunk{std::unique_ptr<int32_t[]>(new int32_t[kChunk]), nullptr});
    Set(size_, value);  // a chunk that widens now carries the values before this one
    ++size_;
  }

  void resize(size_t count, double value = 0.0) {
    while (size_ < count) push_back(value);
    size_ = count;
  }

  void clear() {
    chunks_.clear();
    size_ = 0;
  }

  void Prefetch(size_t i) const {
    const Chunk& chunk = chunks_[i >> kChunkBits];
    const size_t at = i & (kChunk - 1);
    if (chunk.hundredths)
      __builtin_prefetch(&chunk.hundredths[at]);
    else
      __builtin_prefetch(&chunk.doubles[at]);
  }

  size_t bytes() const {
    size_t total = 0;
    for (const Chunk& chunk : chunks_) total += kChunk * (chunk.hundredths ? sizeof(int32_t) : sizeof(double));
    return total;
  }

 private:
  struct Chunk {
    std::unique_ptr<int32_t[]> hundredths;  // set while the chunk is narrow
    std::unique_ptr<double[]> doubles;      // set once it is not
  };

  static bool AsHundredths(double value, int32_t& hundredths) {
    const double scaled = std::nearbyint(value * 100.0);
    if (!(scaled >= -2147483647.0 && scaled <= 2147483647.0)) return false;  // NaN fails as well
    hundredths = static_cast<int32_t>(scaled);
    const double back = static_cast<double>(hundredths) / 100.0;
    return back == value && std::signbit(back) == std::signbit(value);
  }

  // The chunk's first count values as doubles.
  static void Widen(Chunk& chunk, size_t count) {
    chunk.doubles.reset(new double[kChunk]);
    for (size_t i = 0; i < count; ++i) chunk.doubles[i] = static_cast<double>(chunk.hundredths[i]) / 100.0;
    chunk.hundredths.reset();
  }

  std::vector<Chunk> chunks_;
  size_t size_ = 0;
};
