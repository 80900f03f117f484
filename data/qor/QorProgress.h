#pragma once

#include "data/qor/TqorError.h"

#include <QString>

#include <cstdint>
#include <functional>

// How far a long load, sort or save has come: the engine counts its rows,
// and a listener, when there is one, is told the count every few thousand
// rows and at the end, so that telling costs nothing per row. A save knows
// the rows it has to store; a load does not (total 0).
//
// Where it tells, it also asks the stop check, when there is one, whether
// the user has stopped the command: then it throws TqorError of the kind
// Stopped, and the engine's guard rolls the save back, or the load gives no
// rows, as for any other failure. An engine asks once more (StopPoint) before
// it makes a save last.
class QorProgress {
 public:
  using Listener = std::function<void(uint64_t done, uint64_t total)>;
  // A table component puts its rows in order (sorting true, the rows to
  // order), then has done so (sorting false).
  using SortListener = std::function<void(bool sorting, uint64_t rows)>;
  // The engine waits for a lock that another program or session holds (what
  // it waits for, in words for the user), then has stopped waiting (empty).
  using WaitListener = std::function<void(const QString& waitingFor)>;

  void SetListener(Listener listener) { listener_ = std::move(listener); }
  void SetSortListener(SortListener listener) { sortListener_ = std::move(listener); }
  void SetWaitListener(WaitListener listener) { waitListener_ = std::move(listener); }
  // Whether the command has been stopped; asked from the engine's own
  // thread, every few thousand rows.
  using StopCheck = std::function<bool()>;
  void SetStopCheck(StopCheck check) { stopCheck_ = std::move(check); }
  bool StopAsked() const { return stopCheck_ && stopCheck_(); }

  void Start(uint64_t total = 0) {
    done_ = 0;
    total_ = total;
    next_ = kEvery;
    if (listener_ && total_ != 0) listener_(done_, total_);
  }
  void Add(uint64_t rows = 1) {
    done_ += rows;
    if (done_ >= next_) Tell();
  }
  void Finish() {
    if (listener_) listener_(done_, total_);
  }

  void SortBegins(uint64_t rows) {
    if (sortListener_) sortListener_(true, rows);
  }
  void SortEnds() {
    if (sortListener_) sortListener_(false, 0);
  }

  // Throws TqorError of the kind Stopped when the stop check says the
  // command has been stopped; a sort asks every so many comparisons.
  void StopPoint() const {
    if (!StopAsked()) return;
    TqorErrorFacts facts;
    facts.kind = TqorErrorKind::Stopped;
    throw TqorError(QStringLiteral("Перенос прерван пользователем"), facts);
  }

  // A wait begins, or what it waits for has changed; its end is told once,
  // and costs nothing when no wait was told.
  void WaitBegins(const QString& waitingFor) {
    waiting_ = true;
    if (waitListener_) waitListener_(waitingFor);
  }
  void WaitEnds() {
    if (!waiting_) return;
    waiting_ = false;
    if (waitListener_) waitListener_(QString());
  }

 private:
  static constexpr uint64_t kEvery = 4096;

  void Tell() {
    next_ = done_ + kEvery;
    if (listener_) listener_(done_, total_);
    StopPoint();
  }

  Listener listener_;
  SortListener sortListener_;
  WaitListener waitListener_;
  StopCheck stopCheck_;
  bool waiting_ = false;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  uint64_t next_ = kEvery;
};
