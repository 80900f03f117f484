// The memory of large cell containers: blocks past the heap's share come
// from huge-page runs, and every cell written is read back whatever block
// it lies in.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "data/store/QorCellMemory.h"
#include "data/store/QorChunkedVector.h"
#include "data/store/QorRealVector.h"
#include "data/store/QorTextCells.h"

namespace {

struct Block {
  char* data;
  size_t bytes;
  char mark;
};

void Fill(const Block& block) { std::memset(block.data, block.mark, block.bytes); }

bool Intact(const Block& block) {
  return std::all_of(block.data, block.data + block.bytes, [&](char c) { return c == block.mark; });
}

// The flags of the mapping that holds an address, from /proc/self/smaps
// ("hg": the kernel was advised to back it by huge pages).
QByteArray MappingFlags(const void* address) {
  QFile smaps(QStringLiteral("/proc/self/smaps"));
  if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text)) return "unreadable";
  const auto at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  // The file tells no size: it is read to its end at once.
  for (const QByteArray& read : smaps.readAll().split('\n')) {
    const QByteArray line = read.trimmed();
    // A mapping's first line starts with its range, "from-to", in hexadecimal.
    const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
    bool from = false, to = false;
    const uintptr_t start = range.size() == 2 ? range[0].toULongLong(&from, 16) : 0;
    const uintptr_t end = range.size() == 2 ? range[1].toULongLong(&to, 16) : 0;
    if (from && to) {
      inside = at >= start && at < end;
    } else if (inside && line.startsWith("VmFlags:")) {
      return line.mid(8).trimmed();
    }
  }
  return "not found";
}

}  // namespace

TEST(CellMemory, BlocksOfEverySizeStayApartAndIntactAcrossTheHeapsShare) {
  QorCellMemory memory;
  std::vector<Block> blocks;
  const size_t sizes[] = {size_t{256} << 10, size_t{512} << 10, size_t{32} << 10, 1000, size_t{4} << 20,
                          (size_t{16} << 20) + 1};
  size_t taken = 0;
  char mark = 1;
  while (taken < 3 * QorCellMemory::kHeapBytes) {
    for (const size_t bytes : sizes) {
      blocks.push_back(Block{memory.Take(bytes), bytes, mark++});
      Fill(blocks.back());
      EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks.back().data) % 16, 0u) << bytes;
      taken += bytes;
    }
  }
  // Blocks given back, from the heap and from runs, then taken again at their sizes.
  for (size_t i = 0; i < blocks.size(); i += 3) memory.Give(blocks[i].data, blocks[i].bytes);
  for (size_t i = 0; i < blocks.size(); i += 3) {
    blocks[i].data = memory.Take(blocks[i].bytes);
    Fill(blocks[i]);
  }
  std::vector<Block> byAddress = blocks;
  std::sort(byAddress.begin(), byAddress.end(), [](const Block& a, const Block& b) { return a.data < b.data; });
  for (size_t i = 1; i < byAddress.size(); ++i)
    EXPECT_LE(byAddress[i - 1].data + byAddress[i - 1].bytes, byAddress[i].data) << "blocks overlap";
  for (const Block& block : blocks) EXPECT_TRUE(Intact(block)) << "block of " << block.bytes << " bytes";

  // A moved memory keeps its blocks; the one moved from starts anew.
  QorCellMemory moved(std::move(memory));
  for (const Block& block : blocks) EXPECT_TRUE(Intact(block));
  const Block fresh{memory.Take(4096), 4096, 'x'};
  Fill(fresh);
  EXPECT_TRUE(Intact(fresh));
  memory.Give(fresh.data, fresh.bytes);
}

TEST(CellMemory, BlocksPastTheHeapsShareAreAdvisedHugePagesAndSmallOnesAreNot) {
  QorCellMemory memory;
  constexpr size_t kBlock = size_t{512} << 10;
  char* first = memory.Take(kBlock);
  for (size_t taken = kBlock; taken < QorCellMemory::kHeapBytes; taken += kBlock) memory.Take(kBlock);
  char* large = memory.Take(kBlock);  // the first block past the heap's share opens a run
  std::memset(first, 1, 16);
  std::memset(large, 1, 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % QorCellMemory::kHugePage, 0u);
  const QByteArray flags = MappingFlags(large);
  ASSERT_NE(flags, "unreadable");
  ASSERT_NE(flags, "not found");
  EXPECT_TRUE(flags.split(' ').contains("hg")) << flags.constData();
  EXPECT_FALSE(MappingFlags(first).split(' ').contains("hg")) << MappingFlags(first).constData();
}

// Vectors long enough to lie partly in runs: every cell reads back as
// written, in the heap's chunks and the runs' alike, after a real chunk has
// widened to doubles and given its narrow cells back.
TEST(CellMemory, LargeVectorsReadBackEveryCell) {
  constexpr size_t kCells = 5'000'000;  // 40 MB of integers, 20 MB of narrow reals
  QorChunkedVector<uint64_t> integers;
  QorRealVector reals;
  for (size_t i = 0; i < kCells; ++i) {
    integers.push_back(i * 2654435761u);
    // Whole kopecks, but a stretch of fractions past the heap's share that
    // no narrow chunk can keep.
    reals.push_back(i >= 4'500'000 && i < 4'600'000 ? i / 3.0 : static_cast<double>(i % 100000) / 100.0);
  }
  size_t wrongIntegers = 0, wrongReals = 0;
  for (size_t i = 0; i < kCells; ++i) {
    wrongIntegers += integers[i] != i * 2654435761u;
    const double expected = i >= 4'500'000 && i < 4'600'000 ? i / 3.0 : static_cast<double>(i % 100000) / 100.0;
    wrongReals += reals[i] != expected;
  }
  EXPECT_EQ(wrongIntegers, 0u);
  EXPECT_EQ(wrongReals, 0u);
  // Overwritten in place, a narrow cell turned to a fraction past the heap's share.
  reals.Set(kCells - 1, 0.125);
  EXPECT_EQ(reals[kCells - 1], 0.125);
  EXPECT_EQ(reals[kCells - 2], static_cast<double>((kCells - 2) % 100000) / 100.0);
  integers.clear();
  reals.clear();
  integers.push_back(7);
  EXPECT_EQ(integers[0], 7u);
}

// Texts are numbered while few, then kept as references once a column has
// more distinct ones than numbers pay for: every cell reads back what was
// put there, before and after, short and long texts, overwritten or added.
TEST(CellMemory, TextCellsReadBackEveryTextWhetherNumberedOrNot) {
  const auto text = [](size_t i, bool distinct) {
    const size_t n = distinct ? i : i % 37;
    return QByteArray::number(static_cast<qulonglong>(n)) + (n % 3 == 0 ? "-a-longer-text" : "");
  };
  QorTextCells few, many;
  constexpr size_t kCells = 200'000;  // past the distinct texts numbers pay for
  for (size_t i = 0; i < kCells; ++i) {
    few.push_back(text(i, false));
    many.push_back(text(i, true));
  }
  few.Set(5, "overwritten-here");
  many.Set(5, "overwritten-here");
  few.resize(kCells + 2);
  many.resize(kCells + 2);
  size_t wrong = 0;
  for (size_t i = 0; i < kCells; ++i) {
    const QByteArray expected = i == 5 ? QByteArray("overwritten-here") : text(i, false);
    wrong += few[i] != expected;
    wrong += many[i] != (i == 5 ? QByteArray("overwritten-here") : text(i, true));
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(few[kCells + 1].isEmpty());
  EXPECT_TRUE(many[kCells + 1].isEmpty());
  EXPECT_TRUE(few.KnownSame(0, 37));
  EXPECT_FALSE(many.KnownSame(0, 37));
  // A number for each text is a fraction of a reference per cell.
  EXPECT_LT(few.bytes() * 3, many.bytes());
}

// The runs of a cleared memory are taken again by the next memory that needs
// a run of their size. One of another size first gives back at least as much
// of those kept, and at the end of a command they all go back to the system.
TEST(CellMemory, ClearedRunsAreTakenAgainAtTheirSizeAndGivenBackWhenNotNeeded) {
  QorCellMemory::ReleaseSpareRuns();
  constexpr size_t kBlock = size_t{512} << 10;
  constexpr size_t kMiB = size_t{1} << 20;
  const auto pastHeapShare = [&](QorCellMemory& memory) {
    for (size_t taken = 0; taken < QorCellMemory::kHeapBytes; taken += kBlock) memory.Take(kBlock);
    return memory.Take(kBlock);  // the first block of a shared run
  };
  QorCellMemory first;
  char* const shared = pastHeapShare(first);
  char* const own = first.Take(4 * kMiB);
  std::memset(shared, 1, kBlock);
  std::memset(own, 2, 4 * kMiB);
  first.Clear();
  EXPECT_EQ(QorCellMemory::SpareRunBytes(), 6 * kMiB);

  QorCellMemory second;
  EXPECT_EQ(pastHeapShare(second), shared);
  EXPECT_EQ(QorCellMemory::SpareRunBytes(), 4 * kMiB);
  const Block larger{second.Take(8 * kMiB), 8 * kMiB, 3};
  EXPECT_EQ(QorCellMemory::SpareRunBytes(), 0u);
  Fill(larger);
  EXPECT_TRUE(Intact(larger));

  second.Clear();
  EXPECT_EQ(QorCellMemory::SpareRunBytes(), 10 * kMiB);
  QorCellMemory::ReleaseSpareRuns();
  EXPECT_EQ(QorCellMemory::SpareRunBytes(), 0u);
  EXPECT_EQ(MappingFlags(shared), "not found");
}
