#pragma once

#include "app/ConsoleHost.h"

#include <QStringList>

#include <array>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

// A host without any window for the tests of transfers and runs: its
// options are set directly, it writes nothing anywhere and keeps what it
// was told (the protocol, the lamps, the passes and the phases).
class RecordingHost : public ConsoleHost {
 public:
  RecordingHost();
  explicit RecordingHost(const TransferOptions& options);

  TransferOptions options;
  TransferOptions Options() const override { return options; }

  // The lamp each step showed last, none when it has not ended.
  std::optional<StepLamp> Lamp(TransferStep step) const;
  std::vector<std::pair<TransferStep, StepLamp>> lamps;  // in the order shown
  // The lamps of a run's three steps, in the order they run.
  using RunLamps = std::array<std::optional<StepLamp>, 3>;
  RunLamps Lamps(TransferRun run) const;
  void ShowStepLamp(TransferStep step, StepLamp lamp) override { lamps.emplace_back(step, lamp); }

  struct Pass {
    int rows;  // what the pass was to do
    int done;  // what it counted
    bool operator==(const Pass& other) const { return rows == other.rows && done == other.done; }
  };
  std::vector<Pass> passes;
  // The last pass told, {0, 0} when none was.
  Pass LastPass() const { return passes.empty() ? Pass{0, 0} : passes.back(); }
  void SetProgressMax(int rows) override;
  void AddProgress(int rows) override;

  // Every phase as "<step> <phase> <table>", then " =<rows>" or, where the
  // total is known, " =<rows>/<total>", with the rows last told.
  QStringList phases;
  void BeginPhase(ProgressPhase phase, TransferStep step, const QString& table) override;
  void PhaseProgress(uint64_t rows, uint64_t total) override;

  // Every sort as "<phase under way>: <rows>"; a sort ends before the next.
  QStringList sorts;
  bool sorting = false;
  void SortingBegins(uint64_t rows) override;
  void SortingEnds() override;

  // Every wait for a lock as told, and whether one is under way.
  QStringList waits;
  bool waiting = false;
  void WaitingBegins(const QString& waitingFor) override {
    waits << waitingFor;
    waiting = true;
  }
  void WaitingEnds() override { waiting = false; }

  // The command's light, last shown, with its text.
  std::optional<CommandLight> light;
  QString lightText;
  void ShowCommandLight(CommandLight shown, const QString& text) override {
    light = shown;
    lightText = text;
  }

  // Every line of what the command does beside its steps, each with the
  // text of the command's light as it was then.
  QStringList doings;
  void ShowDoing(const QString& doing) override { doings << lightText + QStringLiteral(" | ") + doing; }
};

inline void PrintTo(StepLamp lamp, std::ostream* out) {
  *out << (lamp == StepLamp::Succeeded ? "Succeeded" : "Failed");
}

inline void PrintTo(const RecordingHost::Pass& pass, std::ostream* out) {
  *out << "{" << pass.rows << " rows, " << pass.done << " done}";
}
