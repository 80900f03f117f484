#pragma once

#include "data/Dsm1.h"
#include "data/qor/TqorTable.h"
#include "transfer/ProgressLine.h"
#include "transfer/ProtocolFile.h"
#include "transfer/TransferHost.h"

#include <QStringList>

#include <cstdio>

// The host of a command run without a window: the options come from the
// command line, the tables are its own, and the protocol is written to a
// stream line by line as the command writes it, each line flushed at once,
// so that a long run shows how far it has come and a run that is ended
// leaves what it wrote. A suffix appended to a line already written (the
// " - ok" of a step heading) writes the completed line once more. Lamps and
// the command's light have nothing to show here. When standard error is a
// terminal, one line there tells how far the step under way has come. Asked
// to, it also keeps every command's protocol in a file (ProtocolFile),
// whatever the protocol option.
class ConsoleHost : public TransferHost {
 public:
  // protocol: where the protocol goes, or null when none is kept.
  ConsoleHost(const TransferOptions& options, std::FILE* protocol);
  ~ConsoleHost() override;
  ConsoleHost(const ConsoleHost&) = delete;
  ConsoleHost& operator=(const ConsoleHost&) = delete;

  TransferOptions Options() const override { return options_; }
  TqorTable& SourceTable() override { return SRC; }
  TqorTable& TargetTable() override { return DST; }
  TqorTable& ParamTable() override { return Param; }
  bool DS_Open(TqorTable* table, const QString& indexFieldNames, const SqlBuilder& builder) override;
  bool DS_Apply(TqorTable* table) override { return dsManager_.Apply(table); }
  void DS_Close(TqorTable* table) override { dsManager_.Close(table); }

  // The protocol as the window would show it.
  const QStringList& LogLines() const { return lines_; }
  // Keeps the protocol of every command in a file: the one named, or when
  // none is, one of its own beside the database (ProtocolFile).
  void KeepProtocolFile(const QString& path);
  ProtocolFile* KeptProtocol() override { return keepsFile_ ? &file_ : nullptr; }

  QString StepCaption(TransferStep step) const override;
  void ShowStepLamp(TransferStep /*step*/, StepLamp /*lamp*/) override {}
  void ShowCommandLight(CommandLight /*light*/, const QString& /*text*/) override {}
  void SetProgressMax(int rows) override;
  void AddProgress(int rows) override;
  void BeginPhase(ProgressPhase phase, TransferStep step, const QString& table) override;
  void PhaseProgress(uint64_t rows, uint64_t total) override;
  void SortingBegins(uint64_t rows) override;
  void SortingEnds() override;
  void WaitingBegins(const QString& waitingFor) override;
  void WaitingEnds() override;
  // The reconciliation's line and table go to standard output, with the
  // protocol when it is written there, else on their own.
  void ShowReconciliation(const ReconcileResult& result) override;
  // On a terminal, the reconciliation's start is a line of its own there,
  // and what it does the progress line.
  void ReconciliationBegins() override;
  void ShowDoing(const QString& doing) override;
  // Takes the progress line off the terminal, before other lines go there.
  void ClearProgressLine();

  TqorTable SRC;
  TqorTable DST;
  TqorTable Param;

 protected:
  void DisplayLog(const QString& text) override;
  void DisplayAppended(const QString& key, const QString& suffix) override;

 private:
  void Write(const QString& line);
  void ShowProgressLine(bool now);

  TransferOptions options_;
  std::FILE* protocol_;
  T_DSManager dsManager_;
  QStringList lines_;
  bool keepsFile_ = false;
  ProtocolFile file_;
  bool terminal_;
  bool progressShown_ = false;
  ProgressLine progressLine_;
};
