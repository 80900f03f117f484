// Batches passed from a reading thread to the decoding helper: all of them,
// in order, and a failure on either side ends the load without hanging.
#include "data/qor/QorHandOff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Numbers {
  std::vector<int> values;
  void Clear() { values.clear(); }
};

// Reads count numbers in batches of size, passing each full batch.
void Read(QorHandOff<Numbers>& handOff, int count, int size) {
  for (int i = 0; i < count; ++i) {
    handOff.Filling().values.push_back(i);
    if (handOff.Filling().values.size() == static_cast<size_t>(size)) handOff.Pass();
  }
  handOff.Finish();
}

TEST(HandOff, DecodesEveryBatchInTheOrderRead) {
  for (const int count : {0, 7, 64, 65, 10007}) {
    SCOPED_TRACE(count);
    std::vector<int> decoded;
    std::atomic<int> threads{0};
    const std::thread::id reader = std::this_thread::get_id();
    QorHandOff<Numbers> handOff([&](Numbers& batch) {
      if (std::this_thread::get_id() != reader) ++threads;
      decoded.insert(decoded.end(), batch.values.begin(), batch.values.end());
      // A slow decoder: the reader has to wait for batches to come back.
      if (decoded.size() % 1000 < 64) std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    Read(handOff, count, 64);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(decoded[static_cast<size_t>(i)], i);
    // What never filled a batch is decoded where it was read.
    EXPECT_EQ(threads.load() > 0, count >= 64);
  }
}

TEST(HandOff, DecoderFailureEndsTheReadingAndIsThrownThere) {
  int passesAfterFailure = 0;
  std::atomic<bool> failed{false};
  QorHandOff<Numbers> handOff([&](Numbers& batch) {
    if (batch.values.front() == 640) {
      failed = true;
      throw std::runtime_error("cannot decode 640");
    }
  });
  try {
    for (int i = 0;; ++i) {
      handOff.Filling().values.push_back(i);
      if (handOff.Filling().values.size() < 64) continue;
      if (failed) ++passesAfterFailure;
      handOff.Pass();
      ASSERT_LT(i, 100000) << "reading went on after the decoder failed";
    }
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot decode 640");
  }
  // Batches already handed over may be ahead of the failure, no more.
  EXPECT_LE(passesAfterFailure, 3);
  EXPECT_THROW(handOff.Finish(), std::runtime_error);
}

TEST(HandOff, ReaderThatStopsEarlyLeavesNothingRunning) {
  std::atomic<int> decoded{0};
  {
    QorHandOff<Numbers> handOff([&](Numbers&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++decoded;
    });
    for (int i = 0; i < 64 * 3; ++i) {
      handOff.Filling().values.push_back(i);
      if (handOff.Filling().values.size() == 64) handOff.Pass();
    }
    // The reader's own failure: no Finish().
  }
  const int atEnd = decoded.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(decoded.load(), atEnd);  // the helper is gone, not decoding on
  EXPECT_LE(atEnd, 3);
}

}  // namespace
