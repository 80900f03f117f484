/*
 * Keeps the state of one progress line and builds its Russian text on demand. Begin and BeginPass
 * reset the row counts and the clock, so the rate behind the time left covers only the current
 * phase or pass. Text reads that state without changing it, while Due limits how often a host
 * repaints.
 */
#include "transfer/ProgressLine.h"

#include "transfer/RussianCount.h"

#include <QLocale>

namespace {

QString Number(uint64_t rows) { return QLocale(QLocale::Russian).toString(static_cast<qulonglong>(rows)); }

}  // namespace

void ProgressLine::Begin(ProgressPhase phase, TransferStep step, const QString& table) {
  // Only loading without a table name restarts the pass numbering; loading a named table or saving
  // leaves it as it stands.
  if (phase == ProgressPhase::Loading && table.isEmpty()) pass_ = 0;
  phase_ = phase;
  step_ = step;
  table_ = table;
  rows_ = 0;
  done_ = 0;
  sorting_ = false;
  started_.start();
}

void ProgressLine::BeginPass(uint64_t rows) {
  phase_ = ProgressPhase::Pass;
  ++pass_;
  rows_ = rows;
  done_ = 0;
  sorting_ = false;
  started_.start();
}

QString ProgressLine::Text() const {
  // A wait hides a sort, and a sort hides the phase; the hidden state is kept and shows again
  // afterwards.
  if (waiting_) return waitingFor_;
  if (sorting_)
    return StepCaptionOf(step_) + QStringLiteral(": сортировка, ") + RussianCount(sortRows_, kRowsNoun);
  QString doing;
  switch (phase_) {
    case ProgressPhase::Loading:
      doing = table_.isEmpty() ? QStringLiteral("загрузка исходных данных") : QStringLiteral("загрузка ") + table_;
      break;
    case ProgressPhase::Pass: doing = QStringLiteral("проход %1").arg(pass_); break;
    case ProgressPhase::Saving: doing = QStringLiteral("сохранение ") + table_; break;
  }
  QString text = StepCaptionOf(step_) + QStringLiteral(": ") + doing + QStringLiteral(", ");
  if (rows_ == 0) return text + RussianCount(done_, kRowsNoun);
  // "5 из 21 строки": the noun agrees with the last number.
  text += Number(done_) + QStringLiteral(" из ") + RussianCount(rows_, kRowsNoun);
  const qint64 elapsed = started_.isValid() ? started_.elapsed() : 0;
  // No estimate in the first second. The row checks also prevent a division by zero and an
  // unsigned rows_ - done_ that wraps.
  if (done_ == 0 || done_ >= rows_ || elapsed < 1000) return text;
  // 500 of 2000 rows in 2000 ms leave 2000 * 1500 / 500 = 6000 ms.
  const auto left = static_cast<qint64>(static_cast<double>(elapsed) * static_cast<double>(rows_ - done_) /
                                        static_cast<double>(done_));
  return text + QStringLiteral(", осталось ") + TimeLeft(left);
}

bool ProgressLine::Due(int intervalMs) {
  // A refused call leaves the timer running, so the interval counts from the last true; the first
  // call is true.
  if (shown_.isValid() && shown_.elapsed() < intervalMs) return false;
  shown_.start();
  return true;
}

QString ProgressLine::TimeLeft(qint64 milliseconds) {
  if (milliseconds < 1000) return QStringLiteral("меньше секунды");
  // Rounds to the nearest second before choosing the unit: 59500 ms gives 60, shown as 1 min 0 s.
  const qint64 seconds = (milliseconds + 500) / 1000;
  if (seconds < 60) return QStringLiteral("около %1 с").arg(seconds);
  return QStringLiteral("около %1 мин %2 с").arg(seconds / 60).arg(seconds % 60);
}
