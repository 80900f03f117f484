#pragma once

#include "data/MessageBox.h"
#include "data/SqlBuilder.h"
#include "transfer/reconcile/ReconcileResult.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

class ProtocolFile;
class TqorTable;

// The six table steps of the two runs, in the order they run.
enum class TransferStep { Objects, Norms, Classification, Locations, NormHistory, Balances };

// The caption that names a step: the window's lamps carry it, and the
// protocol's step headings quote it.
QString StepCaptionOf(TransferStep step);

// What a step's lamp shows once its transfer has ended.
enum class StepLamp { Succeeded, Failed };

// The light of the command as a whole.
enum class CommandLight { Waiting, Running, Failed };

// The two runs of a command.
enum class TransferRun { Reference, CardFile };

// What a step is doing: loading a table, one of its passes, or saving.
enum class ProgressPhase { Loading, Pass, Saving };

// What a command does when a new table it writes already holds rows.
enum class HeldRows {
  Ask,      // the user is asked: replace, append or cancel
  Append,   // the rows moved are added to them
  Replace,  // they are deleted, in the same transaction as the table's save
  Refuse,   // nothing is written and the command says how to choose
};

// The options of one Execute command.
struct TransferOptions {
  bool reference = false;    // move the reference books
  bool cardFile = false;     // move the card file
  bool skipRetired = false;  // leave out disposed objects
  bool stopOnError = true;   // stop at the first failed step
  bool protocol = false;     // keep a protocol
  HeldRows heldRows = HeldRows::Append;
  bool atomic = false;       // the whole command in one transaction, kept only when all of it succeeded
  bool dryRun = false;       // everything runs and is then undone
  bool backup = false;       // an embedded database is copied before the first write
};

// Whoever runs a command's transfers: the main window, or a run without
// one. The commander and the six transfers reach their tables, options,
// protocol, lamps, progress and the user's boxes only through this.
class TransferHost {
 public:
  virtual ~TransferHost() = default;

  // The boxes of a command: a message with its icon (MessageBoxFlags), and a
  // question with its buttons and icon, answered with the button chosen
  // (MessageBoxResult). Both show the program's box (ShowMessageBox) unless
  // a host answers them its own way (ShowTell, ShowAsk). The time they
  // stand open is counted: it is the user's, not the command's.
  void Tell(const QString& text, const QString& caption, int icon);
  int Ask(const QString& text, const QString& caption, int buttons);
  // Tell, for the dataset layer's own boxes.
  MessageTeller HostTeller() {
    return [this](const QString& text, const QString& caption, int icon) { Tell(text, caption, icon); };
  }
  // How long the boxes have stood open since the host was made, in
  // milliseconds.
  int64_t BoxMilliseconds() const { return boxMilliseconds_; }

  // The options of the command; while a command runs, as they were when it
  // started.
  virtual TransferOptions Options() const = 0;
  bool StopOnError() const { return Options().stopOnError; }
  bool SkipRetired() const { return Options().skipRetired; }

  // The source and target table components, SRC and DST.
  virtual TqorTable& SourceTable() = 0;
  virtual TqorTable& TargetTable() = 0;
  // Opening (with the failure shown), saving and closing a table.
  virtual bool DS_Open(TqorTable* table, const QString& indexFieldNames, const SqlBuilder& builder) = 0;
  virtual bool DS_Apply(TqorTable* table) = 0;
  virtual void DS_Close(TqorTable* table) = 0;
  // Clears the update table and key field names of a target table.
  static void ResetTarget(TqorTable* table);

  // The protocol: a new line (line breaks inside start further ones), and a
  // suffix to the topmost line equal to key, ignoring letter case. Callers
  // write only while WritesProtocol. Each goes to the host's file, if one is
  // kept, and, while ShowsProtocol, to the host's display.
  void AddLog(const QString& text);
  void AppendLog(const QString& key, const QString& suffix);
  // A new line of the text followed by the clock's time ("hh:mm:ss"), or by
  // its date and time in the system's language ("d MMMM yyyy hh:mm:ss").
  void AddLogTime(const QString& text);
  void AddLogDateTime(const QString& text);
  // The clock of the protocol's time stamps; an empty clock restores the
  // system clock.
  using Clock = std::function<QDateTime()>;
  void SetClock(Clock now);
  // The clock set, empty for the system clock: a host that stands in for
  // another takes its clock along.
  const Clock& ClockSet() const { return now_; }
  // The file a host keeps every command's protocol in, whatever the
  // options; null for a host that keeps none. The Execute command opens it
  // when its transfers begin and closes it at its end.
  virtual ProtocolFile* KeptProtocol() { return nullptr; }
  // Whether the command writes its protocol: the options keep one, or the
  // host's file is open.
  bool WritesProtocol();
  // Whether a line written goes to the host's own protocol (the window's
  // memo, a batch run's standard output) as well as to its file: only while
  // the options keep a protocol, or when no file is open.
  bool ShowsProtocol();

  // The caption that names a step, and its lamp once it has ended.
  virtual QString StepCaption(TransferStep step) const = 0;
  virtual void ShowStepLamp(TransferStep step, StepLamp lamp) = 0;

  // Progress of a pass: it begins with the rows it has to do (and nothing
  // done yet), then each row done.
  virtual void SetProgressMax(int rows) = 0;
  virtual void AddProgress(int rows) = 0;
  // Loading and saving, which take rows a few thousand at a time: the phase
  // of a step begins (its table), then the rows done so far, of the total
  // when it is known (a save's; a load's is not, and is 0). A pass is
  // announced by SetProgressMax.
  virtual void BeginPhase(ProgressPhase /*phase*/, TransferStep /*step*/, const QString& /*table*/) {}
  virtual void PhaseProgress(uint64_t /*rows*/, uint64_t /*total*/) {}
  // A table is being put in order, inside whatever phase is under way (after
  // a load, or when a pass first walks a table in a new order), and then it
  // is done.
  virtual void SortingBegins(uint64_t /*rows*/) {}
  virtual void SortingEnds() {}
  // The database engine waits for a lock that another program or session
  // holds, whatever the command is doing ("Ожидание: база данных занята
  // другой программой…"), and then no longer: the wait is what the
  // progress line tells while it lasts.
  virtual void WaitingBegins(const QString& /*waitingFor*/) {}
  virtual void WaitingEnds() {}

  // What the Execute command itself uses: the Param table, the command's
  // light and the moments a host may want to show.
  virtual TqorTable& ParamTable() = 0;
  virtual void ShowCommandLight(CommandLight light, const QString& text) = 0;
  // The command has passed its checks and its transfers begin.
  virtual void CommandStarted() {}
  // One of its runs begins.
  virtual void RunStarted(TransferRun /*run*/) {}
  // The command has ended with nothing failed.
  virtual void CommandSucceeded() {}
  // The command has ended with the database exactly as before it (a dry
  // run, or a run in one transaction that was rolled back): it may run again.
  virtual void CommandUndone() {}
  // The reconciliation of old and new tables after the command's runs
  // begins (what it does is then told by ShowDoing), and its result.
  virtual void ReconciliationBegins() {}
  virtual void ShowReconciliation(const ReconcileResult& /*result*/) {}
  // What the command does between its steps, told on the progress line
  // ("Сверка: сальдо").
  virtual void ShowDoing(const QString& /*doing*/) {}

  // A stop of the running command, asked from any thread (the window's, or
  // a signal handler: the request is one lock-free store). The command
  // stops at its next row or batch boundary; StopRequested is what the
  // command reads. A new command clears the request when it starts.
  void RequestStop() { stopRequested_.store(true, std::memory_order_relaxed); }
  bool StopRequested() const { return stopRequested_.load(std::memory_order_relaxed); }
  void ClearStopRequest() { stopRequested_.store(false, std::memory_order_relaxed); }

 protected:
  // How a host shows a box and asks its question: the program's box by
  // default.
  virtual void ShowTell(const QString& text, const QString& caption, int icon);
  virtual int ShowAsk(const QString& text, const QString& caption, int buttons);

  // What the host shows of the protocol, as it is written: a new line (line
  // breaks inside start further ones), and a suffix to the topmost line
  // equal to key, ignoring letter case.
  virtual void DisplayLog(const QString& text) = 0;
  virtual void DisplayAppended(const QString& key, const QString& suffix) = 0;

 private:
  Clock now_;
  int64_t boxMilliseconds_ = 0;
  std::atomic<bool> stopRequested_{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler requests a stop");
};
