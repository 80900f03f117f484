/*
 * Keeps what a transfer tells its host in lists that a test compares afterwards. Progress goes to
 * the newest pass or phase, so one has to be begun before its rows are told. The order of calls is
 * checked as well: progress before a beginning, or sorts that overlap or end unopened, fail the
 * running test.
 */
#include "tests/RecordingHost.h"

#include <gtest/gtest.h>

namespace {

TransferOptions WithProtocol() {
  TransferOptions options;
  options.protocol = true;
  return options;
}

}  // namespace

RecordingHost::RecordingHost() : RecordingHost(WithProtocol()) {}

RecordingHost::RecordingHost(const TransferOptions& chosen) : ConsoleHost(chosen, nullptr), options(chosen) {}

std::optional<StepLamp> RecordingHost::Lamp(TransferStep step) const {
  // Searched from the newest entry, since a step that ran twice has two lamps and the later one
  // counts.
  for (auto it = lamps.rbegin(); it != lamps.rend(); ++it)
    if (it->first == step) return it->second;
  return std::nullopt;
}

RecordingHost::RunLamps RecordingHost::Lamps(TransferRun run) const {
  if (run == TransferRun::Reference)
    return {Lamp(TransferStep::Objects), Lamp(TransferStep::Norms), Lamp(TransferStep::Classification)};
  return {Lamp(TransferStep::Locations), Lamp(TransferStep::NormHistory), Lamp(TransferStep::Balances)};
}

void RecordingHost::SetProgressMax(int rows) { passes.push_back({rows, 0}); }

void RecordingHost::AddProgress(int rows) {
  ASSERT_FALSE(passes.empty()) << "progress before any pass began";
  passes.back().done += rows;
}

void RecordingHost::BeginPhase(ProgressPhase phase, TransferStep step, const QString& table) {
  const char* names[] = {"load", "pass", "save"};
  phases << QStringLiteral("%1 %2 %3").arg(StepCaptionOf(step), names[static_cast<int>(phase)], table).trimmed();
}

void RecordingHost::PhaseProgress(uint64_t rows, uint64_t total) {
  ASSERT_FALSE(phases.isEmpty()) << "rows told before any phase began";
  const QString told = total == 0 ? QString::number(rows) : QStringLiteral("%1/%2").arg(rows).arg(total);
  // An earlier count is cut off first, so a phase stays one entry: " =5/10" gives way to "
  // =10/10".
  phases.back() = phases.back().section(QLatin1Char('='), 0, 0).trimmed() + QStringLiteral(" =") + told;
}

void RecordingHost::SortingBegins(uint64_t rows) {
  EXPECT_FALSE(sorting) << "a sort began inside another";
  sorting = true;
  // The phase is quoted without its count. Before any phase it is empty, and a sort of 7 rows
  // reads ": 7".
  const QString phase = phases.isEmpty() ? QString() : phases.back().section(QLatin1Char('='), 0, 0).trimmed();
  sorts << QStringLiteral("%1: %2").arg(phase).arg(rows);
}

void RecordingHost::SortingEnds() {
  EXPECT_TRUE(sorting) << "a sort ended that had not begun";
  sorting = false;
}
