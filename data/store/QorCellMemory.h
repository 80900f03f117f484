#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// The memory of one growing container of cells: a column's values, its
// texts' bytes, a table's row order. A small container takes its blocks
// from the heap, as any other. Once it holds kHeapBytes, its further blocks
// come from runs of whole 2 MiB huge pages where the system gives them
// (ordinary pages where it does not), blocks of less than a huge page
// sharing one run. Reads of cells in an order of their own, as the save of
// a large table in key order and a sort make them, then cost the processor
// one page-table entry per 2 MiB instead of one per 4 KiB, and stay as fast
// per cell at ten million rows as at one million. A huge page is resident
// whole once touched, so a large container costs at most one huge page more
// than it uses, and a small one nothing.
class QorCellMemory {
 public:
  static constexpr size_t kHugePage = size_t{2} << 20;
  static constexpr size_t kHeapBytes = size_t{16} << 20;

  QorCellMemory() = default;
  QorCellMemory(QorCellMemory&& other) noexcept { *this = std::move(other); }
  QorCellMemory& operator=(QorCellMemory&& other) noexcept;
  QorCellMemory(const QorCellMemory&) = delete;
  QorCellMemory& operator=(const QorCellMemory&) = delete;
  ~QorCellMemory();

  // A block of bytes, aligned for any cell, held until it is given back or
  // the memory is cleared; throws std::bad_alloc when there is none.
  char* Take(size_t bytes);
  // A block of count cells, left uninitialised: a chunk of a container.
  template <typename Cell>
  Cell* TakeCells(size_t count) {
    static_assert(std::is_trivially_default_constructible_v<Cell> && std::is_trivially_destructible_v<Cell>,
                  "cells are left uninitialised and freed without being destroyed");
    Cell* const cells = reinterpret_cast<Cell*>(Take(count * sizeof(Cell)));
    std::uninitialized_default_construct_n(cells, count);
    return cells;
  }
  // A block taken before, with its size: the heap's is freed, a run's is
  // kept for the next block of that size.
  void Give(char* block, size_t bytes);
  // Frees every block, as the destructor does. The runs of huge pages are
  // kept for the next containers of their size, in this thread or another,
  // until one of another size is needed or ReleaseSpareRuns is called.
  void Clear();

  // Gives the kept runs back to the system: at the end of a command, which
  // leaves no more tables to fill, and where a table is closed to make room
  // for memory of other kinds.
  static void ReleaseSpareRuns();
  // The bytes of the runs kept.
  static size_t SpareRunBytes();

 private:
  // A mapping of whole huge pages, aligned to a huge page.
  class Run {
   public:
    explicit Run(size_t bytes);
    Run(Run&& other) noexcept : data_(std::exchange(other.data_, nullptr)), bytes_(other.bytes_) {}
    Run& operator=(Run&&) = delete;
    ~Run();
    char* data() const { return data_; }

   private:
    char* data_;
    size_t bytes_;
  };

  char* TakeFromRuns(size_t bytes);

  std::vector<std::unique_ptr<char[]>> heap_;
  size_t heapBytes_ = 0;  // held in heap_
  std::vector<Run> runs_;
  char* shared_ = nullptr;  // the unused end of the run that small blocks share
  size_t sharedLeft_ = 0;
  std::vector<std::pair<size_t, char*>> spare_;  // blocks of runs given back, with their sizes
};
