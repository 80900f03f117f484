#pragma once

#include "transfer/TransferHost.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>

// The line that tells the user how far a step has come: its caption, what
// it is doing (loading, which pass, saving), the rows so far, of how many
// when that is known, and from the rate so far the time left.
class ProgressLine {
 public:
  // A phase begins; a step's first phase (loading its source) starts the
  // count of its passes afresh.
  void Begin(ProgressPhase phase, TransferStep step, const QString& table);
  // A pass of the step begins, with the rows it has to do.
  void BeginPass(uint64_t rows);
  // Rows done so far in a load or save, of the total when known (else 0).
  void SetDone(uint64_t rows, uint64_t total) {
    done_ = rows;
    if (total != 0) rows_ = total;
  }
  // A table is put in order inside the phase under way; the line tells that
  // while it lasts, then tells the phase again.
  void BeginSort(uint64_t rows) {
    sorting_ = true;
    sortRows_ = rows;
  }
  void EndSort() { sorting_ = false; }
  // The database engine waits for a lock; the line tells what it waits
  // for while it lasts, then what it told before.
  void BeginWait(const QString& waitingFor) {
    waiting_ = true;
    waitingFor_ = waitingFor;
  }
  void EndWait() { waiting_ = false; }
  // Whether a phase or pass has begun: before, the line has nothing to tell
  // but a wait.
  bool Begun() const { return started_.isValid(); }
  // Counts rows done; true every few hundred calls or rows, when a host may
  // ask Due, so that a pass walking rows one by one reads the clock seldom,
  // and one told its rows in heaps (the window's, a heap per repaint) at
  // every heap.
  bool AddDone(uint64_t rows) {
    done_ += rows;
    rowsSinceAsked_ += rows;
    if (++callsSinceAsked_ < kCallsPerAsk && rowsSinceAsked_ < kCallsPerAsk) return false;
    callsSinceAsked_ = 0;
    rowsSinceAsked_ = 0;
    return true;
  }

  QString Text() const;
  // True at most once per interval: a host repaints only then.
  bool Due(int intervalMs);

  // "около 4 с", "около 2 мин 5 с", "меньше секунды".
  static QString TimeLeft(qint64 milliseconds);

 private:
  ProgressPhase phase_ = ProgressPhase::Loading;
  TransferStep step_ = TransferStep::Objects;
  QString table_;
  int pass_ = 0;
  uint64_t rows_ = 0;  // 0: not known
  uint64_t done_ = 0;
  bool sorting_ = false;
  uint64_t sortRows_ = 0;
  bool waiting_ = false;
  QString waitingFor_;
  static constexpr int kCallsPerAsk = 256;
  int callsSinceAsked_ = 0;
  uint64_t rowsSinceAsked_ = 0;
  QElapsedTimer started_;
  QElapsedTimer shown_;
};
