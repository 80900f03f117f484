#pragma once

#include <cstdint>
#include <functional>

// How far a long load or save has come: the engine counts its rows, and a
// listener, when there is one, is told the count every few thousand rows
// and at the end, so that telling costs nothing per row.
class QorProgress {
 public:
  using Listener = std::function<void(uint64_t rows)>;

  void SetListener(Listener listener) { listener_ = std::move(listener); }

  void Start() {
    done_ = 0;
    next_ = kEvery;
  }
  void Add(uint64_t rows = 1) {
    done_ += rows;
    if (done_ >= next_) Tell();
  }
  void Finish() {
    if (listener_) listener_(done_);
  }

 private:
  static constexpr uint64_t kEvery = 4096;

  void Tell() {
    next_ = done_ + kEvery;
    if (listener_) listener_(done_);
  }

  Listener listener_;
  uint64_t done_ = 0;
  uint64_t next_ = kEvery;
};
