#include "data/store/QorCellMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>

namespace {

// Runs of tables since closed, kept for the next tables of the same size:
// a run taken again is not zeroed by the system a second time, which for
// the huge pages of ten million rows costs a second or more per table. A
// run of a size not kept is mapped only after at least as many bytes of
// those kept have been given back, so that runs kept and runs in use
// together never hold more than the runs in use have held at once.
class SpareRuns {
 public:
  // Never destroyed: a container of static storage may give its runs back
  // during the program's exit.
  static SpareRuns& Instance() {
    static SpareRuns* const runs = new SpareRuns;
    return *runs;
  }

  // A kept run of exactly bytes, or nullptr after unmapping at least bytes
  // of those kept.
  char* Take(size_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto kept = std::find_if(runs_.begin(), runs_.end(), [&](const Kept& run) { return run.bytes == bytes; });
    if (kept != runs_.end()) {
      char* const data = kept->data;
      bytes_ -= bytes;
      runs_.erase(kept);
      return data;
    }
    size_t freed = 0;
    while (freed < bytes && !runs_.empty()) {
      const Kept run = runs_.back();
      runs_.pop_back();
      munmap(run.data, run.bytes);
      freed += run.bytes;
      bytes_ -= run.bytes;
    }
    return nullptr;
  }
  void Give(char* data, size_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    runs_.push_back({data, bytes});
    bytes_ += bytes;
  }
  void Release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Kept& run : runs_) munmap(run.data, run.bytes);
    runs_.clear();
    bytes_ = 0;
  }
  size_t Bytes() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  struct Kept {
    char* data;
    size_t bytes;
  };
  std::mutex mutex_;
  std::vector<Kept> runs_;
  size_t bytes_ = 0;
};

}  // namespace

void QorCellMemory::ReleaseSpareRuns() { SpareRuns::Instance().Release(); }

size_t QorCellMemory::SpareRunBytes() { return SpareRuns::Instance().Bytes(); }

QorCellMemory::Run::Run(size_t bytes) : bytes_(bytes) {
  data_ = SpareRuns::Instance().Take(bytes);
  if (data_ != nullptr) return;
  // Mapped a huge page longer than asked, then trimmed to the aligned part:
  // the kernel backs only aligned 2 MiB ranges by huge pages.
  const size_t mapped = bytes + kHugePage;
  void* const raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  char* const start = static_cast<char*>(raw);
  const auto address = reinterpret_cast<uintptr_t>(start);
  char* const aligned = start + ((kHugePage - address % kHugePage) % kHugePage);
  if (aligned != start) munmap(start, static_cast<size_t>(aligned - start));
  if (const size_t tail = static_cast<size_t>(start + mapped - (aligned + bytes))) munmap(aligned + bytes, tail);
  data_ = aligned;
#ifdef MADV_HUGEPAGE
  // Only advice: where huge pages are not to be had, the run keeps ordinary ones.
  madvise(data_, bytes_, MADV_HUGEPAGE);
#endif
}

QorCellMemory::Run::~Run() {
  if (data_) SpareRuns::Instance().Give(data_, bytes_);
}

QorCellMemory& QorCellMemory::operator=(QorCellMemory&& other) noexcept {
  if (this == &other) return *this;
  heap_ = std::move(other.heap_);
  heapBytes_ = std::exchange(other.heapBytes_, 0);
  runs_ = std::move(other.runs_);
  shared_ = std::exchange(other.shared_, nullptr);
  sharedLeft_ = std::exchange(other.sharedLeft_, 0);
  spare_ = std::move(other.spare_);
  other.Clear();
  return *this;
}

QorCellMemory::~QorCellMemory() = default;

char* QorCellMemory::Take(size_t bytes) {
  const auto spare = std::find_if(spare_.begin(), spare_.end(), [&](const auto& block) { return block.first == bytes; });
  if (spare != spare_.end()) {
    char* const block = spare->second;
    spare_.erase(spare);
    return block;
  }
  if (heapBytes_ + bytes <= kHeapBytes) {
    heap_.push_back(std::unique_ptr<char[]>(new char[bytes]));
    heapBytes_ += bytes;
    return heap_.back().get();
  }
  return TakeFromRuns(bytes);
}

char* QorCellMemory::TakeFromRuns(size_t bytes) {
  // Blocks are kept aligned to 64 bytes, a cache line, within a shared run.
  constexpr size_t kAlign = 64;
  const size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
  if (rounded > kHugePage) {
    runs_.emplace_back((rounded + kHugePage - 1) / kHugePage * kHugePage);
    return runs_.back().data();
  }
  if (rounded > sharedLeft_) {
    runs_.emplace_back(kHugePage);
    shared_ = runs_.back().data();
    sharedLeft_ = kHugePage;
  }
  char* const block = shared_;
  shared_ += rounded;
  sharedLeft_ -= rounded;
  return block;
}

void QorCellMemory::Give(char* block, size_t bytes) {
  if (block == nullptr) return;
  const auto own = std::find_if(heap_.begin(), heap_.end(), [&](const auto& held) { return held.get() == block; });
  if (own != heap_.end()) {
    heap_.erase(own);
    heapBytes_ -= bytes;
    return;
  }
  spare_.emplace_back(bytes, block);
}

void QorCellMemory::Clear() {
  heap_.clear();
  heapBytes_ = 0;
  runs_.clear();
  shared_ = nullptr;
  sharedLeft_ = 0;
  spare_.clear();
}
