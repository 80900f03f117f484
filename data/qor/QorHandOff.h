#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Passes batches of rows from the thread that reads a result to one helper
// thread that decodes them into the store, in the order they were read, so
// that the engine's reading of the next rows and the decoding of the last
// ones go side by side. A result of one batch or less is decoded on the
// calling thread, and no helper is started.
//
// The reader fills Filling() and calls Pass() when the batch is full, and
// Finish() after the last row; Finish() returns once every batch has been
// decoded. A failure of the decoder is thrown from the next Pass() or from
// Finish() on the reading thread; a reader that stops early (its own
// failure) leaves the destructor to stop the helper, which ends after the
// batch it is decoding. Batch::Clear() empties a batch for reuse and keeps
// its storage.
template <typename Batch>
class QorHandOff {
 public:
  using Decoder = std::function<void(Batch&)>;

  explicit QorHandOff(Decoder decode) : decode_(std::move(decode)) {
    for (size_t i = 1; i < batches_.size(); ++i) free_.push_back(&batches_[i]);
  }
  ~QorHandOff() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    filled_.notify_one();
    if (helper_.joinable()) helper_.join();
  }
  QorHandOff(const QorHandOff&) = delete;
  QorHandOff& operator=(const QorHandOff&) = delete;

  Batch& Filling() { return *filling_; }

  // Hands the filled batch to the helper and takes an empty one, waiting
  // while the helper still has all the others.
  void Pass() {
    if (!helper_.joinable()) helper_ = std::thread([this] { Decode(); });
    std::unique_lock lock(mutex_);
    full_.push_back(filling_);
    filled_.notify_one();
    emptied_.wait(lock, [this] { return !free_.empty() || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    filling_ = free_.back();
    free_.pop_back();
  }

  // Decodes the last batch and waits for the helper to end.
  void Finish() {
    if (!helper_.joinable()) return decode_(*filling_);
    {
      const std::lock_guard lock(mutex_);
      full_.push_back(filling_);
      last_ = true;
    }
    filled_.notify_one();
    helper_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void Decode() {
    for (;;) {
      Batch* batch = nullptr;
      {
        std::unique_lock lock(mutex_);
        filled_.wait(lock, [this] { return stop_ || last_ || !full_.empty(); });
        if (stop_ || full_.empty()) return;
        batch = full_.front();
        full_.pop_front();
      }
      try {
        decode_(*batch);
        batch->Clear();
      } catch (...) {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
        emptied_.notify_one();
        return;
      }
      {
        const std::lock_guard lock(mutex_);
        free_.push_back(batch);
      }
      emptied_.notify_one();
    }
  }

  Decoder decode_;
  // One being filled, one being decoded, one ready between them.
  std::array<Batch, 3> batches_;
  Batch* filling_ = &batches_[0];
  std::mutex mutex_;
  std::condition_variable filled_, emptied_;
  std::deque<Batch*> full_;
  std::vector<Batch*> free_;
  bool last_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread helper_;
};
