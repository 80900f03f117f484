/*
 * Shows a windowless run on the standard streams. Progress calls update progressLine_, and
 * ShowProgressLine paints its text over a single terminal row on standard error, noting that in
 * progressShown_. Ordinary lines for the same terminal need ClearProgressLine first, or they would
 * run into that row. Protocol text is split by DisplayLog, kept in lines_ and sent out by Write;
 * DisplayAppended finds a kept line again to complete it.
 */
#include "app/ConsoleHost.h"

#include "transfer/reconcile/ReconcileSummary.h"

#include <QRegularExpression>

#include <unistd.h>

#include <algorithm>

namespace {

// The progress line is rewritten at most this often.
constexpr int kProgressLineMs = 200;

}  // namespace

// Decided once: with standard error redirected to a file, no progress text or escape sequence goes
// there.
ConsoleHost::ConsoleHost(const TransferOptions& options, std::FILE* protocol)
    : options_(options), protocol_(protocol), terminal_(isatty(fileno(stderr)) != 0) {}

ConsoleHost::~ConsoleHost() { ClearProgressLine(); }

void ConsoleHost::SetProgressMax(int rows) {
  // A negative count becomes 0; cast directly, -1 would turn into 18446744073709551615.
  progressLine_.BeginPass(static_cast<uint64_t>(std::max(rows, 0)));
  ShowProgressLine(true);
}

void ConsoleHost::AddProgress(int rows) {
  if (progressLine_.AddDone(static_cast<uint64_t>(std::max(rows, 0)))) ShowProgressLine(false);
}

void ConsoleHost::BeginPhase(ProgressPhase phase, TransferStep step, const QString& table) {
  progressLine_.Begin(phase, step, table);
  ShowProgressLine(true);
}

void ConsoleHost::PhaseProgress(uint64_t rows, uint64_t total) {
  progressLine_.SetDone(rows, total);
  // Without the test for 0, a save of unknown total would force a redraw at 0 of 0.
  ShowProgressLine(total != 0 && rows == total);  // the end of a save is shown as it is
}

void ConsoleHost::SortingBegins(uint64_t rows) {
  progressLine_.BeginSort(rows);
  ShowProgressLine(true);
}

void ConsoleHost::SortingEnds() {
  progressLine_.EndSort();
  ShowProgressLine(true);
}

void ConsoleHost::WaitingBegins(const QString& waitingFor) {
  progressLine_.BeginWait(waitingFor);
  ShowProgressLine(true);
}

// Before any phase began, the line had nothing to tell but the wait.
void ConsoleHost::WaitingEnds() {
  progressLine_.EndWait();
  if (progressLine_.Begun())
    ShowProgressLine(true);
  else
    ClearProgressLine();
}

void ConsoleHost::ShowReconciliation(const ReconcileResult& result) {
  if (protocol_ == stdout) return;  // the protocol has carried them
  ClearProgressLine();
  QStringList lines{ReconcileSummary::Of(result).text};
  // With a problem set there is no table to print, just the summary line.
  if (result.problem.isEmpty()) lines << result.TableLines();
  for (const QString& line : lines) std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

void ConsoleHost::ReconciliationBegins() {
  if (!terminal_) return;
  ClearProgressLine();
  std::fputs("Сверка старых и новых таблиц…\n", stderr);
  std::fflush(stderr);
}

void ConsoleHost::ShowDoing(const QString& doing) {
  if (!terminal_) return;
  // \r goes back to the row's start and \x1b[K erases what a longer earlier text left behind.
  std::fputs(("\r" + doing + "\x1b[K").toUtf8().constData(), stderr);
  std::fflush(stderr);
  progressShown_ = true;
}

void ConsoleHost::ShowProgressLine(bool now) {
  // A forced redraw asks with an interval of 0 and so is not held back by the 200 ms limit.
  if (!terminal_ || !progressLine_.Due(now ? 0 : kProgressLineMs)) return;
  std::fputs(("\r" + progressLine_.Text() + "\x1b[K").toUtf8().constData(), stderr);
  std::fflush(stderr);
  progressShown_ = true;
}

void ConsoleHost::ClearProgressLine() {
  if (!progressShown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  progressShown_ = false;
}

bool ConsoleHost::DS_Open(TqorTable* table, const QString& indexFieldNames, const SqlBuilder& builder) {
  return dsManager_.OpenQuery(table, indexFieldNames, builder);
}

QString ConsoleHost::StepCaption(TransferStep step) const { return StepCaptionOf(step); }

void ConsoleHost::Write(const QString& line) {
  if (protocol_ == nullptr) return;
  if (protocol_ == stdout) ClearProgressLine();
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), protocol_);
  std::fflush(protocol_);
}

void ConsoleHost::KeepProtocolFile(const QString& path) {
  keepsFile_ = true;
  file_.SetPath(path);
}

// Line breaks inside the text start further lines, as in the window's memo.
void ConsoleHost::DisplayLog(const QString& text) {
  // \r\n comes first in the pattern, so "a\r\nb" gives two lines and not three.
  for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
    lines_ << line;
    Write(line);
  }
}

void ConsoleHost::DisplayAppended(const QString& key, const QString& suffix) {
  for (QString& line : lines_) {
    // The first match is taken, whatever its case. Once suffixed it no longer equals the key, so a
    // repeated heading is found next time. Without a match nothing is written.
    if (line.compare(key, Qt::CaseInsensitive) != 0) continue;
    line += suffix;
    Write(line);
    return;
  }
}
