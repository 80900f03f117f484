/*
 * Carries the engine thread's calls over to the window. Reports are queued as closures and run
 * later on the window's thread, in the order they were made, while the caller goes on; calls that
 * need an answer or an end wait for it, after what was queued before them has been delivered.
 * Progress is gathered under the mutex and becomes a closure only when its place among other calls
 * matters. The table and data set calls go straight to the window on the caller's thread.
 */
#include "app/WindowHostRelay.h"

#include "app/Kormilm2.h"
#include "app/UiThread.h"

#include <QMetaObject>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

constexpr TransferStep kSteps[] = {TransferStep::Objects,   TransferStep::Norms,       TransferStep::Classification,
                                   TransferStep::Locations, TransferStep::NormHistory, TransferStep::Balances};

size_t IndexOf(TransferStep step) { return static_cast<size_t>(step); }

}  // namespace

WindowHostRelay::WindowHostRelay(TFormkormil& window) : window_(window) {}

void WindowHostRelay::Begin(const TransferOptions& options) {
  options_ = options;
  // The captions are copied here and StepCaption reads the copies, so Begin must come before it. A
  // step missing from kSteps would not get its caption.
  for (TransferStep step : kSteps) captions_[IndexOf(step)] = window_.StepCaption(step);
  SetClock(window_.ClockSet());
  ClearStopRequest();
}

void WindowHostRelay::Deliver(bool progress) {
  std::vector<Told> told;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (progress) QueueProgressLocked();
    told.swap(told_);
    // Cleared under the same lock that takes the list, so a report queued from now on posts a
    // delivery of its own instead of counting on this one.
    deliveryDue_ = false;
  }
  // Run outside the lock: the engine can go on queueing, and a window call that itself reports
  // through the relay does not lock the mutex twice.
  for (const Told& each : told) each(window_);
}

// The caller holds mutex_. Rows and phase are not pending together, since AddProgress and
// PhaseProgress each queue the other's first, so the fixed order of the two blocks swaps nothing.
void WindowHostRelay::QueueProgressLocked() {
  if (rowsAdded_ != 0) {
    // The window takes an int, so a sum of 2147483648 is told as 2147483647.
    const int rows = static_cast<int>(std::min<int64_t>(rowsAdded_, std::numeric_limits<int>::max()));
    told_.push_back([rows](TFormkormil& window) { window.AddProgress(rows); });
    rowsAdded_ = 0;
  }
  if (phaseRows_) {
    const PhaseRows done = *phaseRows_;
    told_.push_back([done](TFormkormil& window) { window.PhaseProgress(done.rows, done.total); });
    phaseRows_.reset();
  }
}

void WindowHostRelay::Queue(Told told) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Progress made before this report goes ahead of it.
    QueueProgressLocked();
    told_.push_back(std::move(told));
    // One posted delivery takes whatever is queued by the time it runs: three reports made before
    // it cost one event.
    if (deliveryDue_) return;
    deliveryDue_ = true;
  }
  QMetaObject::invokeMethod(&window_, [this] { Deliver(false); }, Qt::QueuedConnection);
}

template <class Call>
auto WindowHostRelay::Wait(Call&& call) -> decltype(call()) {
  return UiThread::Run(&window_, [this, &call] {
    // Locks mutex_ on the window's thread, so Wait must not be called with it held.
    Deliver(true);
    return call();
  });
}

void WindowHostRelay::ShowTell(const QString& text, const QString& caption, int icon) {
  Wait([&] { window_.ShowTell(text, caption, icon); });
}

int WindowHostRelay::ShowAsk(const QString& text, const QString& caption, int buttons) {
  return Wait([&] { return window_.ShowAsk(text, caption, buttons); });
}

TqorTable& WindowHostRelay::SourceTable() { return window_.SourceTable(); }
TqorTable& WindowHostRelay::TargetTable() { return window_.TargetTable(); }
TqorTable& WindowHostRelay::ParamTable() { return window_.ParamTable(); }

bool WindowHostRelay::DS_Open(TqorTable* table, const QString& indexFieldNames, const SqlBuilder& builder) {
  return window_.DS_Open(table, indexFieldNames, builder);
}

bool WindowHostRelay::DS_Apply(TqorTable* table) { return window_.DS_Apply(table); }
void WindowHostRelay::DS_Close(TqorTable* table) { window_.DS_Close(table); }
ProtocolFile* WindowHostRelay::KeptProtocol() { return window_.KeptProtocol(); }
QString WindowHostRelay::StepCaption(TransferStep step) const { return captions_[IndexOf(step)]; }

void WindowHostRelay::ShowStepLamp(TransferStep step, StepLamp lamp) {
  Queue([step, lamp](TFormkormil& window) { window.ShowStepLamp(step, lamp); });
}

void WindowHostRelay::SetProgressMax(int rows) {
  Queue([rows](TFormkormil& window) { window.SetProgressMax(rows); });
}

// Posts no delivery itself: the rows wait for the next Queue or Deliver(true). AddProgress(10),
// AddProgress(5) and then PhaseProgress(3, 100) queue one AddProgress(15) and leave 3 of 100
// pending.
void WindowHostRelay::AddProgress(int rows) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (phaseRows_) QueueProgressLocked();
  rowsAdded_ += rows;
}

void WindowHostRelay::BeginPhase(ProgressPhase phase, TransferStep step, const QString& table) {
  Queue([phase, step, table](TFormkormil& window) { window.BeginPhase(phase, step, table); });
}

void WindowHostRelay::PhaseProgress(uint64_t rows, uint64_t total) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (rowsAdded_ != 0) QueueProgressLocked();
  // Replaces the phase state still pending, where AddProgress sums, so the window is told only the
  // latest.
  phaseRows_ = PhaseRows{rows, total};
}

void WindowHostRelay::SortingBegins(uint64_t rows) {
  Queue([rows](TFormkormil& window) { window.SortingBegins(rows); });
}

void WindowHostRelay::SortingEnds() {
  Queue([](TFormkormil& window) { window.SortingEnds(); });
}

void WindowHostRelay::WaitingBegins(const QString& waitingFor) {
  Queue([waitingFor](TFormkormil& window) { window.WaitingBegins(waitingFor); });
}

void WindowHostRelay::WaitingEnds() {
  Queue([](TFormkormil& window) { window.WaitingEnds(); });
}

void WindowHostRelay::ShowCommandLight(CommandLight light, const QString& text) {
  Queue([light, text](TFormkormil& window) { window.ShowCommandLight(light, text); });
}

// What the window does when the transfers begin (and whatever a window made
// for a test does then) has happened before the first of them.
void WindowHostRelay::CommandStarted() {
  Wait([this] { window_.CommandStarted(); });
}

void WindowHostRelay::RunStarted(TransferRun run) {
  Queue([run](TFormkormil& window) { window.RunStarted(run); });
}

void WindowHostRelay::CommandSucceeded() {
  Queue([](TFormkormil& window) { window.CommandSucceeded(); });
}

void WindowHostRelay::CommandUndone() {
  Queue([](TFormkormil& window) { window.CommandUndone(); });
}

void WindowHostRelay::ReconciliationBegins() {
  Queue([](TFormkormil& window) { window.ReconciliationBegins(); });
}

void WindowHostRelay::ShowReconciliation(const ReconcileResult& result) {
  // The closure holds its own copy of the result, since it can run after the caller has gone on.
  Queue([result](TFormkormil& window) { window.ShowReconciliation(result); });
}

void WindowHostRelay::ShowDoing(const QString& doing) {
  Queue([doing](TFormkormil& window) { window.ShowDoing(doing); });
}

void WindowHostRelay::DisplayLog(const QString& text) {
  Queue([text](TFormkormil& window) { window.DisplayLog(text); });
}

void WindowHostRelay::DisplayAppended(const QString& key, const QString& suffix) {
  Queue([key, suffix](TFormkormil& window) { window.DisplayAppended(key, suffix); });
}
