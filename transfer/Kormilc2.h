#pragma once

#include "data/SqlBuilder.h"
#include "data/store/QorDateTime.h"
#include "data/qor/TqorField.h"
#include "transfer/Kormilsql2.h"
#include "transfer/FailedRecords.h"
#include "transfer/RunReport.h"
#include "transfer/TransferHost.h"
#include "transfer/TransferError.h"
#include "transfer/Unicod.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class TqorDatabase;
class TqorTable;

// Carries out one Execute command: its runs, their table transfers and
// record writers, the protocol lines, the unique codes and the outcome code.
class CkormilCommander {
 public:
  // The database the transfers work on: the engine whose loads and saves
  // the host is told of, and the connection the reasons of failed records
  // are noted on.
  explicit CkormilCommander(TqorDatabase& database) : database_(&database) {}
  CkormilCommander(TqorDatabase& database, const TUniCodClock& clock) : UniCod(clock), database_(&database) {}
  // Without a database named: the program's connection (qorDB) as it is
  // when the commander is made, none if there is none.
  CkormilCommander();
  explicit CkormilCommander(const TUniCodClock& clock);

  // The message of the current outcome code.
  QString ErrorText() const { return TransferErrorText(Error); }

  // Protocol lines, written only while the host writes a protocol ("Вести
  // протокол" ticked, or a file keeping it). A record error line also counts
  // the failed record for the step under way, whether written or not.
  void Log(TransferHost& host, const QString& text);
  void LogStepStart(TransferHost& host, const QString& caption);
  void LogStepOk(TransferHost& host, const QString& caption);
  void LogError(TransferHost& host);
  void LogStopped(TransferHost& host);
  void LogSourceCount(TransferHost& host);
  void LogResultCount(TransferHost& host);
  void LogSortOrder(TransferHost& host);
  void LogSourceRecordError(TransferHost& host);
  void LogTargetRecordError(TransferHost& host);

  // The runs: false exactly when a step failed with stop on error ticked.
  bool TransferReference(TransferHost& host);
  bool TransferCardFile(TransferHost& host);

  // The reference-book transfers: true exactly when Error is 0 at their end.
  bool TransferObjects(TransferHost& host);
  bool TransferNorms(TransferHost& host);
  bool TransferClassification(TransferHost& host);
  // The card-file transfers, likewise.
  bool TransferLocations(TransferHost& host);
  bool TransferNormHistory(TransferHost& host);
  bool TransferBalances(TransferHost& host);

  // Record writers: append one row to the target from the source's current
  // row and post it; any failure cancels the row and gives false.
  bool AddObject(TqorTable& source, TqorTable& target);
  bool AddNorm(TqorTable& source, TqorTable& target, int32_t position);
  bool AddClassLevel1(TqorTable& source, TqorTable& target, int32_t position);
  bool AddClassLevel2(TqorTable& source, TqorTable& target, int32_t position);
  bool AddClassLevel3(TqorTable& source, TqorTable& target, QString& level3Key, int32_t position);
  bool AddClassLevel4(TqorTable& source, TqorTable& target, QString level3Key);
  // The card-file writers get the fields of their source and target looked
  // up once for all rows: the passes touch the same fields on each of
  // millions of rows.
  struct CardRecord;
  struct LocationFields;
  struct NormPeriodFields;
  struct PeriodFields;
  struct BalanceFields;
  bool AddLocationPeriod(TqorTable& target, const LocationFields& fields);
  bool AddNormPeriod(TqorTable& target, const NormPeriodFields& fields);
  bool AddBalance(TqorTable& target, const BalanceFields& fields, bool lock);
  // Closes the current period of a table with BF_W's or BF_H's fields.
  bool ClosePeriod(TqorTable& table, const PeriodFields& fields, QorDateTime::TDateTime end);
  // The corrections of the balance passes on the target's current row.
  bool SetOpeningSums(TqorTable& target, const BalanceFields& fields, double cost, double total);
  bool SetClosingSums(TqorTable& target, const BalanceFields& fields, double cost, double total);

  CkormilSQLStr SqlStr;
  TUniCod UniCod;
  // The outcome code: 0 when made, then only ever raised by the transfers.
  TransferError Error = teNoError;

  // Whether the rows the new tables hold are replaced by the rows moved:
  // each table's, or each book's of a table written book by book, by the
  // first step of the command that writes it (a later step of the same
  // table or book adds to what that one wrote). A step deletes only the
  // rows it writes, in the transaction of its own save.
  void SetReplacesHeldRows(bool replaces) { replacesHeldRows_ = replaces; }
  // The new tables this command has saved changes into, in order.
  const QStringList& SavedTables() const { return savedTables_; }
  // What each table step of this commander did, in the order they ran.
  const std::vector<StepReport>& StepReports() const { return steps_; }
  // The records reported as failed, by what they belong to.
  const FailedRecords& Failed() const { return failed_; }
  // Whether the user stopped the command (TransferHost::RequestStop) and a
  // run has noticed it: Error is then teStopped, the step under way has
  // saved nothing, and no step after it ran. The target of the step that
  // was under way, empty when the stop came between steps.
  bool Stopped() const { return stopped_; }
  const QString& StoppedTable() const { return stoppedTable_; }
  // Notices a stop the host has been asked for: true (and Error teStopped)
  // once it has.
  bool Stopping(const TransferHost& host);

 private:
  // A step of a run: its table transfer and the step it is, which names
  // it and has its lamp.
  struct RunStep {
    bool (CkormilCommander::*transfer)(TransferHost& host);
    TransferStep step;
  };
  // What a table transfer runs: its step, whose schema (StepSchema) names
  // the tables it opens, their queries and the source's order, and an
  // optional heading written between the source count and the sort line.
  struct TransferTables {
    TransferStep step;
    QString firstHeading;
  };

  bool RunSteps(TransferHost& host, std::initializer_list<RunStep> steps);
  // Whether this step replaces the rows its target holds (those of its
  // book, for a step that writes one).
  bool ReplacesTarget(const QString& table, const QString& book);
  // Makes the target replace those rows; false, with the reason noted, when
  // it cannot.
  bool ReplaceHeldRows(TransferHost& host, TransferStep step);
  // Opens source and target, runs the passes, saves unless stopped by an
  // error, writes the result line, closes both and lights the lamp.
  bool RunTableTransfer(TransferHost& host, const TransferTables& tables, const std::function<void()>& passes);
  // Runs the passes; false when an exception broke them off (the dataset
  // layer failed outside a writer's guard). Such a failure is shown as an
  // error message and counts as a failed record, and the transfer still
  // ends in order.
  bool RunPasses(TransferHost& host, const std::function<void()>& passes);
  // Walks the source from its first row, one gauge step per row; a row that
  // gives false ends the walk at once.
  void WalkSource(TransferHost& host, const std::function<bool()>& row);
  bool VisitSourceRow(TransferHost& host, const std::function<bool()>& row);
  // A record failed: raises Error, writes the source record error line and
  // tells whether the walk goes on.
  bool SourceRecordFailed(TransferHost& host);
  // The same for a row of the target.
  bool TargetRecordFailed(TransferHost& host);
  // Whether the source's card record is left out: every record of a disposed
  // object when retired objects are skipped, else those dated after the
  // disposal month, or in it too when asked.
  bool SkipsCardRecord(TransferHost& host, const CardRecord& record, bool disposalMonthToo);
  static bool SameMonth(QorDateTime::TDateTime a, QorDateTime::TDateTime b);
  // Ends a pass: " ok" while nothing has failed; false when the next pass
  // does not run (after an error with stop on error ticked).
  bool PassDone(TransferHost& host);
  // The disposal date of the object of each period the first pass started,
  // by the period's key (the key of the card record that started it); none
  // for an object not disposed of.
  using PeriodDisposals = QHash<QString, std::optional<QorDateTime::TDateTime>>;
  // The second pass of the period histories, from the target's last row to
  // its first: each period ends where the object's next one begins, the
  // latest one at the object's disposal. The disposal of a period this run
  // started is known from the first pass; only a period the table held
  // before is looked for among the card records by its key.
  void ClosePeriods(TransferHost& host, const PeriodDisposals& disposals);
  static std::optional<QorDateTime::TDateTime> DisposalOf(TqorTable& source, const CardRecord& record,
                                                           const QString& periodKey, const PeriodDisposals& disposals);
  // Both passes of a period history: a period starts at every card record
  // (left out those of the disposal month and later) whose key fields differ
  // from those of the last period start, written by addPeriod; then the
  // periods are closed.
  void TransferPeriods(TransferHost& host, const CardRecord& record, const std::vector<TqorField>& keys,
                       const std::function<bool()>& addPeriod);
  // The second and third pass of the balances.
  void ChainOpeningSums(TransferHost& host, const BalanceFields& fields);
  void MergeMonths(TransferHost& host, const BalanceFields& fields);
  bool SetOpeningAmount(TqorTable& target, const TqorField& opening, double value, const TqorField& movement,
                        const TqorField& closing);
  // Runs a writer's work inside the guard: any exception cancels the pending
  // row of the table and gives false. A template, as it runs for every row.
  template <typename Write>
  bool Guarded(TqorTable& table, Write&& write) {
    try {
      write();
      return true;
    } catch (const std::exception& error) {
      WriteFailed(table, &error);
    } catch (...) {
      WriteFailed(table, nullptr);
    }
    return false;
  }
  // Cancels the pending row; the reason, if known, is kept with the connection.
  void WriteFailed(TqorTable& table, const std::exception* error);
  static bool Logging(TransferHost& host);
  void CountRejected();
  // Keeps what the failed record of the table (the source's current row, or
  // the target's) belongs to.
  void NoteFailedRecord(TqorTable& table, bool target);

  TqorDatabase* database_;
  bool replacesHeldRows_ = false;
  FailedRecords failed_;
  std::set<std::pair<QString, QString>> replacedTargets_;  // tables in lower case, and books
  QStringList savedTables_;
  std::vector<StepReport> steps_;
  bool stopped_ = false;
  QString stepTable_;  // the target of the step under way
  QString stoppedTable_;
};

// The fields of a card record every card-file pass reads.
struct CkormilCommander::CardRecord {
  explicit CardRecord(TqorTable& source);
  TqorField UK, UC, Dch, DDOut;
};

// The fields BF_W and BF_H have alike: a period's row, its object, its
// beginning and its end.
struct CkormilCommander::PeriodFields {
  explicit PeriodFields(TqorTable& target);
  // Writes the beginning of a period at the card record into the new row.
  void Start(const CardRecord& record) const;
  TqorField ID, Obj_ID, Date_begin, Doc_begin, Doc_end, Date_end;
};
