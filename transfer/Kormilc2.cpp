/*
 * Drives the transfer steps, each of which fills one target table from one source query, and keeps
 * what they did for the report. A run hands its steps to RunSteps, which frames them with protocol
 * lines and decides whether a failure ends the run. RunTableTransfer opens both tables, runs the
 * passes it is given and saves; WalkSource feeds a pass the source rows one at a time. Error,
 * stopped_ and the last entry of steps_ are shared by all of them, so a step's entry must exist
 * before its records are handled.
 */
#include "transfer/Kormilc2.h"
#include "transfer/cardfile/CardFileRead.h"

#include "transfer/TransferHost.h"
#include "data/FailureReason.h"
#include "data/MessageBox.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorError.h"
#include "data/qor/TqorTable.h"
#include "transfer/StepSchema.h"

#include <QElapsedTimer>

#include <exception>

// The connection is taken from qorDB once, here; a later change of qorDB is not seen. It may be
// null, which is why the uses of database_ below test it first.
CkormilCommander::CkormilCommander() : database_(qorDB) {}

CkormilCommander::CkormilCommander(const TUniCodClock& clock) : UniCod(clock), database_(qorDB) {}

// ---------------------------------------------------------------- protocol

bool CkormilCommander::Logging(TransferHost& host) { return host.WritesProtocol(); }

// Counts against the last entry of steps_, the step now running; before the first step nothing is
// counted.
void CkormilCommander::CountRejected() {
  if (!steps_.empty()) ++steps_.back().rejected;
}

// Reads the key from the row the table stands on, so it must be called before the table moves. A
// source row is known by NACode in the norms step and by UC in the others; a target row gives
// Obj_ID. The classification keeps only a flag and reads no key.
void CkormilCommander::NoteFailedRecord(TqorTable& table, bool target) {
  const TransferStep step = steps_.empty() ? TransferStep::Objects : steps_.back().step;
  if (step == TransferStep::Classification) {
    failed_.classification = true;
    return;
  }
  const bool norm = step == TransferStep::Norms;
  try {
    QByteArray scratch;
    const QByteArray key = table.FieldByName(target ? "Obj_ID" : (norm ? "NACode" : "UC")).Utf8(scratch).toByteArray();
    (norm ? failed_.norms : failed_.objects).insert(key);
  } catch (const std::exception&) {
    // A key that cannot be read explains nothing.
  }
}

void CkormilCommander::Log(TransferHost& host, const QString& text) {
  if (Logging(host)) host.AddLog(text);
}

void CkormilCommander::LogStepStart(TransferHost& host, const QString& caption) {
  if (Logging(host)) host.AddLog(QStringLiteral("** ") + caption);
}

// Passes the same line that LogStepStart added, so a change to the prefix there has to be made
// here too.
void CkormilCommander::LogStepOk(TransferHost& host, const QString& caption) {
  if (Logging(host)) host.AppendLog(QStringLiteral("** ") + caption, QStringLiteral(" - ok"));
}

void CkormilCommander::LogError(TransferHost& host) {
  if (Logging(host)) host.AddLog(QStringLiteral("в процессе переноса возникла ошибка : ") + ErrorText());
}

void CkormilCommander::LogStopped(TransferHost& host) {
  if (Logging(host)) host.AddLog(QStringLiteral("Процесс остановлен!"));
}

void CkormilCommander::LogSourceCount(TransferHost& host) {
  if (Logging(host))
    host.AddLog(QStringLiteral("Источник :") + QString::number(host.SourceTable().RecordCount()) + QStringLiteral(" записей"));
}

void CkormilCommander::LogResultCount(TransferHost& host) {
  if (Logging(host))
    host.AddLog(QStringLiteral("Результат :") + QString::number(host.TargetTable().RecordCount()) + QStringLiteral(" записей"));
}

void CkormilCommander::LogSortOrder(TransferHost& host) {
  if (Logging(host)) host.AddLog(QStringLiteral("сортировка - ") + host.SourceTable().IndexFieldNames());
}

void CkormilCommander::LogSourceRecordError(TransferHost& host) {
  // Counted and noted before the protocol is asked for, so the report and the failed keys are
  // complete even when the host writes no protocol.
  CountRejected();
  NoteFailedRecord(host.SourceTable(), false);
  if (Logging(host))
    host.AddLog(QStringLiteral("запись ") + QString::number(host.SourceTable().RecNo()) + QStringLiteral(" - ошибка переноса"));
}

void CkormilCommander::LogTargetRecordError(TransferHost& host) {
  CountRejected();
  NoteFailedRecord(host.TargetTable(), true);
  if (Logging(host))
    host.AddLog(QStringLiteral("запись ") + QString::number(host.TargetTable().RecNo()) + QStringLiteral(" - ошибка переноса"));
}

// ---------------------------------------------------------------- runs

bool CkormilCommander::TransferReference(TransferHost& host) {
  return RunSteps(host, {{&CkormilCommander::TransferObjects, TransferStep::Objects},
                         {&CkormilCommander::TransferNorms, TransferStep::Norms},
                         {&CkormilCommander::TransferClassification, TransferStep::Classification}});
}

bool CkormilCommander::TransferCardFile(TransferHost& host) {
  // The three transfers' card records, read once for them all.
  std::optional<CardFileRead> read;
  // Nothing uses this object by name: what matters is that it lives from before the first step
  // until the method returns, also when a step ends the run early.
  if (database_ != nullptr) read.emplace(*database_);
  return RunSteps(host, {{&CkormilCommander::TransferLocations, TransferStep::Locations},
                         {&CkormilCommander::TransferNormHistory, TransferStep::NormHistory},
                         {&CkormilCommander::TransferBalances, TransferStep::Balances}});
}

// The first request seen is kept: from then on the answer stays true, whatever the host says
// later. It puts teStopped in Error, so callers ask here before they set a code of their own,
// which would otherwise hide the stop. stoppedTable_ is empty when the stop is noticed between
// steps.
bool CkormilCommander::Stopping(const TransferHost& host) {
  if (!stopped_ && host.StopRequested()) {
    stopped_ = true;
    Error = teStopped;
    stoppedTable_ = stepTable_;
  }
  return stopped_;
}

// False means the run was broken off, not that a step failed. If the objects step fails and the
// host does not stop on errors, the error is logged, the norms and the classification still run,
// and the result is true.
bool CkormilCommander::RunSteps(TransferHost& host, std::initializer_list<RunStep> steps) {
  for (const RunStep& step : steps) {
    if (Stopping(host)) return false;
    const QString caption = host.StepCaption(step.step);
    LogStepStart(host, caption);
    if ((this->*step.transfer)(host)) {
      LogStepOk(host, caption);
      continue;
    }
    // Tests the flag and does not ask the host again, so a stop requested after the step failed by
    // itself does not hide that failure's line.
    if (stopped_) {
      LogStopped(host);
      return false;
    }
    LogError(host);
    if (host.StopOnError()) {
      LogStopped(host);
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- shared mechanics

namespace {

// Tells the host how far the engine's loads and saves have come while it
// lives.
class EngineProgress {
 public:
  // The listeners hold the host by reference, so the host must outlive this object. Without a
  // database or an engine nothing is set and nothing is cleared.
  EngineProgress(TransferHost& host, TqorDatabase* database)
      : engine_(database != nullptr ? database->Engine() : nullptr) {
    if (engine_ == nullptr) return;
    engine_->Progress().SetListener([&host](uint64_t rows, uint64_t total) { host.PhaseProgress(rows, total); });
    // A load, sort or save of the step is broken off when the user stops it.
    engine_->Progress().SetStopCheck([&host] { return host.StopRequested(); });
    engine_->Progress().SetSortListener([&host](bool sorting, uint64_t rows) {
      if (sorting) {
        host.SortingBegins(rows);
      } else {
        host.SortingEnds();
      }
    });
  }
  // Runs on every way out of the step, exceptions included, so the engine never calls a host
  // through a listener left from an earlier step.
  ~EngineProgress() {
    if (engine_ == nullptr) return;
    engine_->Progress().SetListener(nullptr);
    engine_->Progress().SetSortListener(nullptr);
    engine_->Progress().SetStopCheck(nullptr);
  }
  // A copy would clear the listeners when it died, while the first object still needed them.
  EngineProgress(const EngineProgress&) = delete;
  EngineProgress& operator=(const EngineProgress&) = delete;

 private:
  TqorEngine* engine_;
};

}  // namespace

// Each early return closes what was opened and reports through ended. The result follows Error, so
// a step with one failed record returns false even though its other rows may have been saved.
bool CkormilCommander::RunTableTransfer(TransferHost& host, const TransferTables& tables,
                                        const std::function<void()>& passes) {
  const StepSchema& schema = StepSchemaOf(tables.step);
  QElapsedTimer clock;
  clock.start();
  StepReport begun;
  begun.step = tables.step;
  begun.caption = host.StepCaption(tables.step);
  begun.table = schema.target;
  // Added before anything can fail, because ended, CountRejected and NoteFailedRecord work on the
  // last entry.
  steps_.push_back(begun);
  // What the step has done, told when it ends, however it ends.
  stepTable_ = schema.target;
  const auto ended = [&](StepLamp lamp) {
    stepTable_.clear();
    StepReport& step = steps_.back();
    step.succeeded = lamp == StepLamp::Succeeded;
    step.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    host.ShowStepLamp(tables.step, lamp);
  };
  const EngineProgress progress(host, database_);
  // ReplaceHeldRows and the failure messages read this name back from the table, so it is set
  // before any of them can run.
  host.TargetTable().SetUpdateTableName(schema.target);
  host.TargetTable().SetKeyFieldName(schema.key);
  host.BeginPhase(ProgressPhase::Loading, tables.step, QString());
  if (!host.DS_Open(&host.SourceTable(), schema.sourceOrder, SqlBuilder{schema.sourceSql, this})) {
    host.DS_Close(&host.SourceTable());
    // A load the user broke off also arrives here as a failed open; Stopping then has already set
    // teStopped, which must stay.
    if (!Stopping(host)) Error = teSourceOpen;
    ended(StepLamp::Failed);
    return false;
  }
  host.BeginPhase(ProgressPhase::Loading, tables.step, schema.target);
  if (!host.DS_Open(&host.TargetTable(), QString(), SqlBuilder{schema.targetSql, this})) {
    host.DS_Close(&host.TargetTable());
    host.DS_Close(&host.SourceTable());
    host.ResetTarget(&host.TargetTable());
    if (!Stopping(host)) Error = teTargetOpen;
    ended(StepLamp::Failed);
    return false;
  }
  // Done before the passes write; if it fails, no pass runs and nothing is applied.
  if (!ReplaceHeldRows(host, tables.step)) {
    host.DS_Close(&host.TargetTable());
    host.DS_Close(&host.SourceTable());
    host.ResetTarget(&host.TargetTable());
    Error = teTargetOpen;
    ended(StepLamp::Failed);
    return false;
  }
  steps_.back().source = host.SourceTable().RecordCount();
  LogSourceCount(host);
  if (!tables.firstHeading.isEmpty()) Log(host, tables.firstHeading);
  LogSortOrder(host);

  // Passes broken off by an exception have left their rows half corrected:
  // those are not saved, whatever the stop-on-error option says.
  // Nor are the rows of passes the user stopped.
  const bool completed = RunPasses(host, passes);
  // With stop on error off, a step with failed records still saves the rest; with it on, a single
  // teRecord leaves the target unsaved.
  if (completed && !Stopping(host) && (Error == teNoError || !host.StopOnError())) {
    host.BeginPhase(ProgressPhase::Saving, tables.step, schema.target);
    // Asked before the save, after which the changes would no longer be pending. A table is listed
    // as saved only if there was something to write, and once however many steps write it.
    const bool changes = host.TargetTable().UpdatesPending();
    if (!host.DS_Apply(&host.TargetTable())) {
      if (!Stopping(host)) Error = teApply;
    } else {
      if (changes && !savedTables_.contains(schema.target)) savedTables_ << schema.target;
      StepReport& step = steps_.back();
      const TqorTable::StoredRows& stored = host.TargetTable().LastStored();
      step.saved = true;
      step.added = stored.inserted;
      step.changed = stored.updated;
      step.deleted = stored.deleted;
      step.replacedAll = stored.replacedAll;
    }
  }
  // Taken while the table is still open, and also when nothing was saved, so this figure alone
  // does not show that rows were stored.
  steps_.back().result = host.TargetTable().RecordCount();
  LogResultCount(host);
  host.DS_Close(&host.TargetTable());
  host.DS_Close(&host.SourceTable());
  host.ResetTarget(&host.TargetTable());
  ended(Error == teNoError ? StepLamp::Succeeded : StepLamp::Failed);
  return Error == teNoError;
}

// Asking has an effect: the first true answer for a table and book marks the pair as replaced. A
// second step writing the same pair gets false and so keeps the first one's rows, while BF_Norm
// with book «i» and BF_Norm with book «c» are two pairs, each replaced once. Table names are
// compared without case, books exactly.
bool CkormilCommander::ReplacesTarget(const QString& table, const QString& book) {
  return replacesHeldRows_ && replacedTargets_.insert({table.toLower(), book}).second;
}

// A step that writes one book of its target deletes that book's rows alone:
// the other books' rows, written by other steps or programs, stay.
bool CkormilCommander::ReplaceHeldRows(TransferHost& host, TransferStep step) {
  const StepSchema& writes = StepSchemaOf(step);
  if (!ReplacesTarget(host.TargetTable().UpdateTableName(), writes.book)) return true;
  try {
    if (writes.book.isEmpty()) {
      host.TargetTable().ReplaceAllRows();
    } else {
      host.TargetTable().ReplaceRowsOf(writes.bookColumn, writes.book);
    }
    return true;
  } catch (const TqorError& error) {
    if (database_ != nullptr) database_->NoteFailure(error);
    return false;
  }
}

// False only when an exception ended the passes. Records that failed one by one leave true here
// and teRecord in Error.
bool CkormilCommander::RunPasses(TransferHost& host, const std::function<void()>& passes) {
  try {
    passes();
    return true;
  } catch (const std::exception& error) {
    host.TargetTable().Cancel();
    if (Stopping(host)) return false;  // a sort the user stopped: nothing failed
    Error = teRecord;
    host.Tell(
        RussianFailureReason(error, QStringLiteral("обработки таблицы ") + host.TargetTable().UpdateTableName()),
        ApplicationTitle(), kMbIconStop);
    return false;
  }
}

// The callback returns false to end the walk, and must leave the source on its row, since Next
// goes on from there. Callers learn why a walk ended from Error and stopped_.
void CkormilCommander::WalkSource(TransferHost& host, const std::function<bool()>& row) {
  host.SetProgressMax(host.SourceTable().RecordCount());
  for (host.SourceTable().First(); !host.SourceTable().Eof(); host.SourceTable().Next()) {
    if (Stopping(host) || !VisitSourceRow(host, row)) return;
    host.AddProgress(1);
  }
}

// A value of the row that cannot be read (a text that is not UTF-8, a date
// the program cannot represent) fails the record it belongs to, as a
// writer's failure would, wherever the transfer reads it.
bool CkormilCommander::VisitSourceRow(TransferHost& host, const std::function<bool()>& row) {
  // Only an unreadable value costs just its record; other exceptions go on to RunPasses, which
  // gives up the whole step's rows.
  try {
    return row();
  } catch (const TqorValueError& error) {
    if (database_ != nullptr) database_->NoteFailure(error);
    return SourceRecordFailed(host);
  }
}

// A writer the user's stop broke off (a sort it waited for) failed no
// record: the walk ends there.
bool CkormilCommander::SourceRecordFailed(TransferHost& host) {
  if (Stopping(host)) return false;
  // The code stays set while later rows succeed, so the step still ends as failed. The result
  // tells the walk whether to go on.
  Error = teRecord;
  LogSourceRecordError(host);
  return !host.StopOnError();
}

// Tells whether the next pass may run. The ok is withheld while Error holds a failure, even one
// from an earlier pass.
bool CkormilCommander::PassDone(TransferHost& host) {
  if (Stopping(host)) return false;
  if (Error == teNoError) Log(host, QStringLiteral(" ok"));
  return Error == teNoError || !host.StopOnError();
}

bool CkormilCommander::TargetRecordFailed(TransferHost& host) {
  if (Stopping(host)) return false;
  Error = teRecord;
  LogTargetRecordError(host);
  return !host.StopOnError();
}

// Neither sets Error nor counts the record; SourceRecordFailed and TargetRecordFailed do that. The
// error may be null: the cast then gives null as well, and the row is cancelled with no reason
// noted.
void CkormilCommander::WriteFailed(TqorTable& table, const std::exception* error) {
  table.Cancel();
  const auto* told = dynamic_cast<const TqorError*>(error);
  if (told != nullptr && told->Kind() == TqorErrorKind::Stopped) return;  // the user's stop, no failure
  // The row is a failed record; why is kept with the connection.
  if (error != nullptr && database_ != nullptr)
    database_->NoteFailure(*error, QStringLiteral("записи строки в таблицу ") + table.UpdateTableName());
}
