#pragma once

#include "transfer/TransferHost.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class TFormkormil;

// The host a command running on the engine thread works with, standing in
// for the window. What the command tells (protocol lines, lamps, lights,
// phases, the reconciliation) is queued and reaches the window on its own
// thread, in the order told. The progress of rows is not queued row by row:
// the rows added and a phase's rows done are summed up and reach the window
// with the next thing told, or when the window takes them (every few tens
// of milliseconds). The boxes, the question and the start of the transfers
// wait for the window, after everything told before them. The options and
// the step captions are those the window had when the command started; the
// tables, their opening and saving and the protocol file are the window's,
// used on the engine thread alone while the command runs.
class WindowHostRelay : public TransferHost {
 public:
  explicit WindowHostRelay(TFormkormil& window);

  // Takes from the window, on its thread, what the command reads of it: the
  // options, the captions and the protocol's clock; clears a stop asked of
  // the command before.
  void Begin(const TransferOptions& options);
  // Hands the window, on its thread, everything told so far, and with
  // progress the rows summed up since the last time too.
  void Deliver(bool progress);

  TransferOptions Options() const override { return options_; }
  TqorTable& SourceTable() override;
  TqorTable& TargetTable() override;
  TqorTable& ParamTable() override;
  bool DS_Open(TqorTable* table, const QString& indexFieldNames, const SqlBuilder& builder) override;
  bool DS_Apply(TqorTable* table) override;
  void DS_Close(TqorTable* table) override;
  ProtocolFile* KeptProtocol() override;
  QString StepCaption(TransferStep step) const override;

  void ShowStepLamp(TransferStep step, StepLamp lamp) override;
  void SetProgressMax(int rows) override;
  void AddProgress(int rows) override;
  void BeginPhase(ProgressPhase phase, TransferStep step, const QString& table) override;
  void PhaseProgress(uint64_t rows, uint64_t total) override;
  void SortingBegins(uint64_t rows) override;
  void SortingEnds() override;
  void WaitingBegins(const QString& waitingFor) override;
  void WaitingEnds() override;
  void ShowCommandLight(CommandLight light, const QString& text) override;
  void CommandStarted() override;
  void RunStarted(TransferRun run) override;
  void CommandSucceeded() override;
  void CommandUndone() override;
  void ReconciliationBegins() override;
  void ShowReconciliation(const ReconcileResult& result) override;
  void ShowDoing(const QString& doing) override;

 protected:
  void ShowTell(const QString& text, const QString& caption, int icon) override;
  int ShowAsk(const QString& text, const QString& caption, int buttons) override;
  void DisplayLog(const QString& text) override;
  void DisplayAppended(const QString& key, const QString& suffix) override;

 private:
  using Told = std::function<void(TFormkormil&)>;
  struct PhaseRows {
    uint64_t rows;
    uint64_t total;
  };

  // Queues what was told, after the progress summed up before it, and has
  // the window take it unless it is already due to.
  void Queue(Told told);
  void QueueProgressLocked();
  // Runs call on the window's thread once it has taken everything before.
  template <class Call>
  auto Wait(Call&& call) -> decltype(call());

  TFormkormil& window_;
  TransferOptions options_;
  std::array<QString, 6> captions_;

  std::mutex mutex_;  // guards what follows
  std::vector<Told> told_;
  bool deliveryDue_ = false;
  int64_t rowsAdded_ = 0;
  std::optional<PhaseRows> phaseRows_;
};
