#pragma once

#include "transfer/RunReport.h"
#include "transfer/TransferError.h"
#include "transfer/reconcile/ReconcileResult.h"
#include "transfer/TransferHost.h"

#include <QString>
#include <QStringList>

class CkormilCommander;
class TqorDatabase;
class TqorTable;

// How an Execute command ended: whether it passed its checks and ran its
// transfers, the outcome code it left, and whether an unexpected exception
// broke it off.
struct CommandOutcome {
  bool ran = false;
  TransferError error = teNoError;
  QString database;  // the database connected to, as the engine names it (never with a password)
  bool broken = false;
  // The user stopped the command (TransferHost::RequestStop) and it ended
  // there: error is teStopped.
  bool stopped = false;
  // The copy of the database taken before writing, if any; empty as well
  // when the command left the database as it was and removed its copy.
  QString backup;
  // What a repeat of a command that failed after saving some tables needs;
  // empty when nothing was left written.
  QString repeatAdvice;
  // What moved: the rows of each new table, the steps' times, the money.
  RunReport report;
  // The file the host kept the protocol in, and why lines of it were lost;
  // both empty when the host keeps none.
  QString protocolFile;
  QString protocolProblem;
  // The reconciliation of old and new tables after the runs, as they were
  // before a dry run or a failed atomic one was rolled back.
  ReconcileResult reconciliation;
  // The database's own reasons for what failed, in Russian, which no box
  // names (a table that could not be opened, changes that could not be
  // saved, a record that could not be written), and how many more there
  // were than it kept.
  QStringList failureReasons;
  int reasonsNotKept = 0;

  bool Succeeded() const { return ran && !broken && error == teNoError; }
};

// The Execute command, the same for every host: it checks the choice,
// connects, checks the patch level and the new tables, then runs the chosen
// runs with the given commander, framed by the command's light and the
// protocol's start and end lines, and disconnects. Nothing escapes it: an
// unexpected exception is shown and ends the command.
class ExecuteCommand {
 public:
  // The command on the database it connects to, transfers and disconnects.
  ExecuteCommand(TransferHost& host, TqorDatabase& database) : host_(host), database_(&database) {}
  // Without a database named: the program's connection (qorDB) as it is
  // when the command is made; with none, the command says so and ends.
  explicit ExecuteCommand(TransferHost& host);

  CommandOutcome Run(CkormilCommander& commander);

  // The patch check: true when the database may be transferred.
  bool GetDB_Patch();
  // Reads the patch level from Param into value (empty without the row);
  // false when reading failed.
  bool ReadPatch(QString& value);
  // Why the patch level found is refused, for the reasons after the box.
  static QString WrongPatchReason(const QString& patch);
  // The query of Param; the user pointer is ignored.
  static bool ParamSql(void* user, QString& sql);

  // The patch level the database must carry.
  static QString RequiredPatch() { return QStringLiteral("patch40"); }

 private:
  void RunChecked(CkormilCommander& commander);
  static QString MissingParamColumn(TqorTable& param);
  // Runs the chosen runs; false when the card file, though chosen, did not
  // run (the reference books failed and stop on error was ticked).
  bool RunChoices(const TransferOptions& options, CkormilCommander& commander);
  void Reconcile(const TransferOptions& options, const CkormilCommander& commander, bool cardFileRan);
  // Adds the reconciliation's line and table to the protocol and shows them.
  void TellReconciliation();
  void EndTransaction(const TransferOptions& options, CkormilCommander& commander);
  bool TakesBackup(const TransferOptions& options);
  void LogBackup(const TransferOptions& options, const QString& path);
  bool CanHoldTransaction(const TransferOptions& options);
  // Begins the command's transaction; false (with the box shown, the
  // database disconnected) when it cannot.
  bool BeginTransaction();
  bool ChooseHeldRows(const TransferOptions& options, CkormilCommander& commander);
  // Opens the host's protocol file, if it keeps one; false (with the box
  // shown) when it cannot be made.
  bool OpenProtocolFile();
  // Whether the protocol file took the lines written to it so far; false
  // (with the box shown, the file closed and the copy taken, if any,
  // removed) when it did not.
  bool ProtocolFileTakesLines(const QString& backup);
  // The report's figures before the transfers, and after them.
  void ReportBefore(const TransferOptions& options);
  void ReportAfter();
  void MoneyAfter(const TransferOptions& options);
  // Completes the report and ends the protocol file with its lines.
  void EndReport(const CkormilCommander& commander);
  // The reasons the database noted while the command ran.
  void TakeFailureReasons();
  void WarnOfCardFileAlone(const TransferOptions& options);
  static QString HowToRepeat(const TransferOptions& options, const CkormilCommander& commander,
                             const QString& backup);
  // What a repeat needs once the rows saved are deleted, and how.
  static QString RepeatSteps(const TransferOptions& options, const QString& backup);
  // The end of a command the user stopped: the protocol's last line, and a
  // box that says what was undone and what was kept.
  void EndStopped(const TransferOptions& options, const CkormilCommander& commander);
  QString StoppedText(const TransferOptions& options, const CkormilCommander& commander) const;
  // Removes the copy taken before writing when the command left the
  // database as it was, and says so in the protocol.
  void DropUnneededBackup(const CkormilCommander& commander);
  bool MayHaveChanged(const CkormilCommander& commander) const;
  // The box of a command that ends before writing anything.
  void NothingWritten(const QString& reason);
  // Whether the new tables of the chosen runs can be written; otherwise one
  // box names every problem and nothing is written.
  bool CheckTargets();
  // One chosen run framed by the command's light and the protocol's end line.
  void RunChoice(TransferRun run, CkormilCommander& commander, const QString& endLine);
  // Leaves a command that an exception broke off closed, disconnected and
  // marked as failed, and shows why (the reason as the user is told it).
  void BreakOff(const QString& reason);
  void DisconnectDatabase();

  TransferHost& host_;
  TqorDatabase* database_;
  CommandOutcome outcome_;
  CommandLight runLight_ = CommandLight::Waiting;  // as the last run left it
  // The rows held that the command replaces, per table and book; empty
  // when it replaces none.
  QString replacing_;
  int64_t boxMillisecondsAtStart_ = 0;  // the host's box time when the report started
  bool committed_ = false;  // the command's transaction was kept
  // Whether a save that fails is undone whole (the engine has transactions).
  bool failedSavesUndone_ = true;
};
