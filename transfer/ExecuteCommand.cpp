#include "transfer/ExecuteCommand.h"

#include "data/FailureReason.h"
#include "data/RussianReason.h"
#include "data/MessageBox.h"
#include "data/store/QorCellMemory.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"
#include "transfer/BackupCopy.h"
#include "transfer/HeldRows.h"
#include "transfer/ProtocolFile.h"
#include "transfer/SchemaCheck.h"
#include "transfer/SystemFailure.h"
#include "transfer/TargetKeys.h"
#include "transfer/TransferHost.h"
#include "transfer/reconcile/Reconciliation.h"
#include "transfer/reconcile/ReconcileSummary.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <exception>

namespace {

const QString kWaiting = QStringLiteral("Ожидание команды");
const QString kRunning = QStringLiteral("Выполнение команды");
const QString kFailed = QStringLiteral("Ошибка выполнения команды");

}  // namespace

ExecuteCommand::ExecuteCommand(TransferHost& host) : host_(host), database_(qorDB) {}

CommandOutcome ExecuteCommand::Run(CkormilCommander& commander) {
  outcome_ = CommandOutcome{};
  committed_ = false;
  if (database_ != nullptr) database_->ClearFailureNotes();  // the reasons of this command only
  // Qt cannot carry an exception through its event loop: one that got out of
  // here would end the program in the middle of a transfer.
  try {
    RunChecked(commander);
  } catch (const std::exception& error) {
    BreakOff(RussianFailureReason(error, QStringLiteral("выполнения команды")));
  } catch (...) {
    BreakOff(QStringLiteral("неизвестная ошибка"));
  }
  DropUnneededBackup(commander);
  if (database_ != nullptr && database_->Engine() != nullptr) database_->Engine()->Progress().SetWaitListener(nullptr);
  outcome_.error = commander.Error;
  outcome_.stopped = commander.Stopped();
  EndReport(commander);
  TakeFailureReasons();
  // The huge pages the command's tables kept for the next of them.
  QorCellMemory::ReleaseSpareRuns();
  // A stop asked of this command, also one asked before it began, is done
  // with: the next command starts without it.
  host_.ClearStopRequest();
  return outcome_;
}

void ExecuteCommand::RunChecked(CkormilCommander& commander) {
  const TransferOptions options = host_.Options();
  if (!options.reference && !options.cardFile) {
    host_.Tell(QStringLiteral("Нет задания на перенос данных!"), ApplicationTitle(), kMbIconInformation);
    return;
  }
  if (database_ == nullptr) {
    host_.Tell(QStringLiteral("Не удалось подключиться к базе данных\nБаза данных не задана"),
                   ApplicationTitle(), kMbIconStop);
    return;
  }
  if (!database_->Connect(host_.HostTeller())) return;  // Connect has told why
  outcome_.database = database_->ConnectedEngine().Description();
  // Whatever the command does, a wait for another program's or session's
  // lock is told on the progress line while it lasts.
  database_->ConnectedEngine().Progress().SetWaitListener([this](const QString& waitingFor) {
    if (waitingFor.isEmpty())
      host_.WaitingEnds();
    else
      host_.WaitingBegins(waitingFor);
  });
  if (!GetDB_Patch()) return;
  if (!CheckTargets()) return;
  if (!CanHoldTransaction(options)) return;
  if (!ChooseHeldRows(options, commander)) return;
  WarnOfCardFileAlone(options);
  if (!OpenProtocolFile()) return;
  BackupCopy backup;
  const bool backedUp = TakesBackup(options);
  failedSavesUndone_ = database_->ConnectedEngine().HasTransactions();
  if (backedUp && !backup.Take(database_->ConnectedEngine(), QDateTime::currentDateTime())) {
    if (ProtocolFile* file = host_.KeptProtocol()) file->Discard();
    NothingWritten(backup.Problem());
    return;
  }

  if (host_.WritesProtocol()) host_.AddLogDateTime(QStringLiteral("**** Старт "));
  // The start line is the protocol file's first write: a file that does not
  // take it (a full disk) stops the command before its first step.
  if (!ProtocolFileTakesLines(backup.Path())) return;
  ReportBefore(options);
  if (host_.WritesProtocol()) LogBackup(options, backedUp ? backup.Path() : QString());
  if (host_.WritesProtocol())
    for (const QString& leftover : backup.RemovedLeftovers())
      host_.AddLog(QStringLiteral("Удалена неполная резервная копия, оставшаяся от прерванного запуска: ") +
                   QDir::toNativeSeparators(leftover));
  if (host_.WritesProtocol() && !replacing_.isEmpty())
    host_.AddLog(QStringLiteral("Записи, которые уже были в новых таблицах, заменяются перенесенными: ") + replacing_);
  outcome_.ran = true;
  outcome_.backup = backup.Path();
  host_.CommandStarted();  // one command per start of the program

  const bool inTransaction = options.atomic || options.dryRun;
  if (inTransaction && !BeginTransaction()) return;
  const bool cardFileRan = RunChoices(options, commander);
  ReportAfter();
  Reconcile(options, commander, cardFileRan);
  MoneyAfter(options);
  // In one transaction, a stop asked up to its end undoes all of it.
  if (inTransaction) commander.Stopping(host_);
  if (inTransaction) EndTransaction(options, commander);
  DisconnectDatabase();
  if (commander.Error == teNoError) host_.CommandSucceeded();
  if (!inTransaction) outcome_.repeatAdvice = HowToRepeat(options, commander, outcome_.backup);
  if (commander.Stopped()) EndStopped(options, commander);
}

// A command that failed table by table has left the tables it saved: run
// again, it would meet their rows. The advice tells what makes a repeat work.
QString ExecuteCommand::HowToRepeat(const TransferOptions& options, const CkormilCommander& commander,
                                    const QString& backup) {
  if (commander.Error == teNoError || commander.SavedTables().isEmpty()) return QString();
  const QString tables = commander.SavedTables().join(QStringLiteral(", "));
  if (commander.Stopped())
    return QStringLiteral("В новые таблицы %1 уже записано перенесенное. ").arg(tables) + RepeatSteps(options, backup);
  return QStringLiteral("Перенос завершен с ошибкой, а в новые таблицы %1 уже записано перенесенное. ").arg(tables) +
         RepeatSteps(options, backup);
}

QString ExecuteCommand::RepeatSteps(const TransferOptions& options, const QString& backup) {
  QString text = QStringLiteral("Прежде чем повторить перенос, удалите эти записи: ");
  text += options.heldRows == HeldRows::Ask
              ? QStringLiteral("при повторе ответьте \"Да\" на вопрос о записях в новых таблицах")
              : QStringLiteral("повторите его с --replace");
  if (!backup.isEmpty())
    text += QStringLiteral(", или восстановите резервную копию %1").arg(QDir::toNativeSeparators(backup));
  return text + QStringLiteral(". Перенос одной транзакцией при ошибке не оставляет записанного.");
}

void ExecuteCommand::EndStopped(const TransferOptions& options, const CkormilCommander& commander) {
  if (host_.WritesProtocol()) host_.AddLogTime(QStringLiteral("\r\n*** Перенос прерван пользователем "));
  host_.Tell(StoppedText(options, commander), ApplicationTitle(), kMbIconExclamation);
}

// What a stopped command undid and what it kept: in one transaction
// nothing is kept; table by table, the table under way is as it was, and
// those saved before it are named with what a repeat needs.
QString ExecuteCommand::StoppedText(const TransferOptions& options, const CkormilCommander& commander) const {
  const QString stopped = QStringLiteral("Перенос прерван пользователем.\n\n");
  if (options.dryRun) return stopped + QStringLiteral("Проверка без записи не закончена. База данных не изменена.");
  if (options.atomic) return stopped + QStringLiteral("Все изменения переноса отменены, база данных осталась как была.");
  QStringList told;
  if (!commander.StoppedTable().isEmpty())
    told << QStringLiteral("Таблица %1, которая переносилась, осталась как была.").arg(commander.StoppedTable());
  // The advice names the tables saved.
  if (!commander.SavedTables().isEmpty()) return stopped + (told + QStringList{outcome_.repeatAdvice}).join("\n\n");
  told << (commander.StoppedTable().isEmpty() ? QStringLiteral("В базе данных ничего не изменено.")
                                              : QStringLiteral("Другие таблицы не изменены."));
  return stopped + told.join(QLatin1Char(' '));
}

bool ExecuteCommand::RunChoices(const TransferOptions& options, CkormilCommander& commander) {
  if (options.reference)
    RunChoice(TransferRun::Reference, commander, QStringLiteral("\r\n*** перенос справочников завершен "));
  if ((commander.Error != teNoError && options.stopOnError) || commander.Stopped()) return false;
  if (options.cardFile)
    RunChoice(TransferRun::CardFile, commander, QStringLiteral("\r\n*** перенос картотеки завершен "));
  return options.cardFile;
}

// The old and new tables are compared by their own queries, inside the
// command's transaction where there is one, so that a dry run is
// reconciled as it would be kept.
void ExecuteCommand::Reconcile(const TransferOptions& options, const CkormilCommander& commander,
                               bool cardFileRan) {
  const TqorEngine* engine = database_->Engine();
  // The command's transaction, aborted by a failure, rolled back or lost
  // with the connection, can be neither read nor kept: there is nothing to
  // compare, and the reconciliation says why.
  if ((options.atomic || options.dryRun) && (engine == nullptr || engine->CommandLost())) {
    outcome_.reconciliation = ReconcileResult{};
    outcome_.reconciliation.problem = options.dryRun
                                          ? QStringLiteral("проверка без записи прервана ошибкой базы данных")
                                          : QStringLiteral("перенос ничего не сохранил");
    TellReconciliation();
    return;
  }
  // A connection lost on the way leaves nothing to compare.
  if (engine == nullptr || !engine->IsConnected()) return;
  Reconciliation::Scope scope;
  scope.reference = options.reference;
  scope.cardFile = cardFileRan;
  scope.skipRetired = options.skipRetired;
  scope.failed = commander.Failed();
  // The command runs on while its runs are compared; the light then tells
  // again how the last run ended.
  host_.ShowCommandLight(CommandLight::Running, kRunning);
  host_.ReconciliationBegins();
  host_.ShowDoing(QStringLiteral("Сверка: проверка таблиц…"));
  outcome_.reconciliation =
      Reconciliation::Run(database_->ConnectedEngine(), scope, [this](const QString& doing) { host_.ShowDoing(doing); });
  host_.ShowCommandLight(runLight_, runLight_ == CommandLight::Failed ? kFailed : kWaiting);
  TellReconciliation();
}

void ExecuteCommand::TellReconciliation() {
  if (host_.WritesProtocol()) {
    host_.AddLog(QString());
    host_.AddLog(ReconcileSummary::Of(outcome_.reconciliation).text);
    if (outcome_.reconciliation.problem.isEmpty())
      for (const QString& line : outcome_.reconciliation.TableLines()) host_.AddLog(line);
  }
  host_.ShowReconciliation(outcome_.reconciliation);
}

// The command's transaction is kept only when every step succeeded; a dry
// run's never is. Either way the protocol's last line and a box say what
// became of the database.
void ExecuteCommand::EndTransaction(const TransferOptions& options, CkormilCommander& commander) {
  // The server drops the transaction of a connection that is lost, with
  // everything in it: there is nothing left to keep or to undo, and a
  // command whose steps all succeeded has failed all the same.
  TqorEngine* engine = database_->Engine();
  const bool lost = engine == nullptr || !engine->IsConnected();
  if (lost && commander.Error == teNoError) commander.Error = teApply;
  const bool succeeded = commander.Error == teNoError;
  if (commander.Stopped()) {
    // The stop's own ending says what became of the database.
    if (!lost) engine->EndCommand(false);
    host_.CommandUndone();
    return;
  }
  QString ending;
  if (options.dryRun) {
    if (!lost) engine->EndCommand(false);
    ending = succeeded ? QStringLiteral("Проверка без записи прошла без ошибок. База данных не изменена.")
                       : QStringLiteral("Проверка без записи нашла ошибки (они в протоколе). База данных не изменена.");
  } else if (!succeeded) {
    if (!lost) engine->EndCommand(false);
    ending = QStringLiteral("Перенос не удался: все его изменения отменены, база данных осталась как была.");
  } else {
    try {
      engine->EndCommand(true);
      committed_ = true;
      ending = QStringLiteral("Перенос выполнен одной транзакцией: все изменения сохранены.");
    } catch (const TqorError& error) {
      commander.Error = teApply;
      ending = QStringLiteral("Перенос не удался: изменения не удалось сохранить (") + error.Message() +
               QStringLiteral("), база данных осталась как была.");
    }
  }
  if (lost)
    ending += options.dryRun ? QStringLiteral(" Связь с сервером базы данных потеряна, и транзакция проверки пропала "
                                              "вместе с соединением.")
                             : QStringLiteral(" Связь с сервером базы данных потеряна, и транзакция переноса пропала "
                                              "вместе с соединением: из нее ничего не сохранено.");
  if (host_.WritesProtocol()) host_.AddLog(QStringLiteral("*** ") + ending);
  // A box only where the database was left as it was: the user must not
  // take the run for one that moved anything.
  if (!options.dryRun && commander.Error == teNoError) return;
  host_.Tell(ending, ApplicationTitle(), options.dryRun ? kMbIconInformation : kMbIconStop);
  host_.CommandUndone();
}

// The command's transaction takes the database before the first step; when
// it cannot (another program keeps it locked past the engine's wait), the
// command ends there, with nothing written, and says so.
bool ExecuteCommand::BeginTransaction() {
  try {
    database_->ConnectedEngine().BeginCommand();
    return true;
  } catch (const TqorError& error) {
    const QString reason = RussianReason(error);
    if (host_.WritesProtocol())
      host_.AddLog(QStringLiteral("*** Перенос не начат, база данных осталась как была: ") + reason);
    outcome_.broken = true;
    DisconnectDatabase();
    host_.ShowCommandLight(CommandLight::Failed, kFailed);
    NothingWritten(reason);
    host_.CommandUndone();
    return false;
  }
}

bool ExecuteCommand::TakesBackup(const TransferOptions& options) {
  return options.backup && !options.dryRun && !database_->ConnectedEngine().DatabaseFile().isEmpty();
}

// A server's database is not copied by the program: the protocol says so
// where a copy was asked for.
void ExecuteCommand::LogBackup(const TransferOptions& options, const QString& path) {
  if (!path.isEmpty()) {
    host_.AddLog(QStringLiteral("Резервная копия: ") + QDir::toNativeSeparators(path));
  } else if (options.backup && !options.dryRun) {
    host_.AddLog(QStringLiteral("Резервная копия не сделана: ") + database_->ConnectedEngine().NoCopyReason());
  }
}

bool ExecuteCommand::CanHoldTransaction(const TransferOptions& options) {
  if (!options.atomic && !options.dryRun) return true;
  if (database_->ConnectedEngine().HasTransactions()) return true;
  NothingWritten(QStringLiteral("источник данных не поддерживает транзакции, поэтому перенос одной транзакцией и "
                                "проверка без записи на нем невозможны"));
  return false;
}

// Rows already in the new tables are replaced, kept or left alone as the
// options say; asked for, the user chooses. False: nothing is to be written.
bool ExecuteCommand::ChooseHeldRows(const TransferOptions& options, CkormilCommander& commander) {
  std::vector<CountedTable> counted;
  try {
    counted = TargetRows(database_->ConnectedEngine(), options.reference, options.cardFile);
  } catch (const TqorLockError& error) {
    NothingWritten(error.Message());
    return false;
  }
  outcome_.report.tables.clear();
  replacing_.clear();
  for (const CountedTable& table : counted) {
    TableReport reported;
    reported.table = table.table;
    reported.before = table.rows;
    outcome_.report.tables.push_back(reported);
  }
  const std::vector<HeldTable> held = HeldOf(counted);
  if (held.empty()) return true;
  const QString tables = HeldTablesText(held);
  HeldRows choice = options.heldRows;
  if (choice == HeldRows::Ask) {
    const int answer = host_.Ask(
        QStringLiteral("В новых таблицах уже есть записи: %1.\n\n"
                       "Да — удалить их и записать перенесенные вместо них (удаление сохраняется вместе с "
                       "таблицей);\nНет — добавить перенесенные к ним;\nОтмена — ничего не делать.")
            .arg(tables),
        ApplicationTitle(), kMbYesNoCancel | kMbIconQuestion);
    choice = answer == kIdYes ? HeldRows::Replace : answer == kIdNo ? HeldRows::Append : HeldRows::Refuse;
    if (choice == HeldRows::Refuse) return false;
  }
  if (choice == HeldRows::Refuse) {
    NothingWritten(QStringLiteral("в новых таблицах уже есть записи: %1. Укажите --replace, чтобы удалить их и "
                                  "записать перенесенные вместо них, или --append, чтобы добавить перенесенные к ним")
                       .arg(tables));
    return false;
  }
  commander.SetReplacesHeldRows(choice == HeldRows::Replace);
  if (choice == HeldRows::Replace) replacing_ = tables;
  return true;
}

// The card file without the reference books reads objects that BF_O should
// already hold.
void ExecuteCommand::WarnOfCardFileAlone(const TransferOptions& options) {
  if (!options.cardFile || options.reference) return;
  if (RowsOf(database_->ConnectedEngine(), QStringLiteral("BF_O")).value_or(1) != 0) return;
  host_.Tell(QStringLiteral("Переносится только картотека, а таблица BF_O пуста: объекты картотеки не будут "
                                "найдены в новых таблицах. Обычно справочники переносят вместе с картотекой."),
                 ApplicationTitle(), kMbIconExclamation);
}

bool ExecuteCommand::OpenProtocolFile() {
  ProtocolFile* const file = host_.KeptProtocol();
  if (file == nullptr) return true;
  const TqorEngine& engine = database_->ConnectedEngine();
  if (file->Open(engine.DatabaseFile(), engine.DatabaseTitle(), QDateTime::currentDateTime())) return true;
  NothingWritten(file->Problem());
  return false;
}

bool ExecuteCommand::ProtocolFileTakesLines(const QString& backup) {
  ProtocolFile* const file = host_.KeptProtocol();
  if (file == nullptr || file->Problem().isEmpty()) return true;
  const QString problem = file->Problem();
  file->Discard();
  // The copy of a database nothing was written to is of no use.
  if (!backup.isEmpty()) QFile::remove(backup);
  NothingWritten(problem);
  return false;
}

void ExecuteCommand::ReportBefore(const TransferOptions& options) {
  RunReport& report = outcome_.report;
  report.ran = true;
  report.mode = options.dryRun ? RunReport::Mode::DryRun
                : options.atomic ? RunReport::Mode::Atomic
                                 : RunReport::Mode::Real;
  report.started = QDateTime::currentDateTime();
  boxMillisecondsAtStart_ = host_.BoxMilliseconds();
  // The money moves with the card file only.
  report.money = options.cardFile;
  if (!report.money) return;
  report.balancesBefore = RunReport::BalanceTotals(database_->ConnectedEngine());
}

// Read before a dry run's transaction is undone: the figures are those the
// real run gives. A table that cannot be read (the connection lost) is told
// as unknown.
void ExecuteCommand::ReportAfter() {
  RunReport& report = outcome_.report;
  try {
    TqorEngine& engine = database_->ConnectedEngine();
    for (TableReport& table : report.tables) table.after = RowsOf(engine, table.table);
  } catch (const TqorError&) {
  }
}

// The card file's money and BF_S's after the run, as the reconciliation
// added them up where it compared the card file; else each read by its
// own query, before a dry run's transaction is undone. The transfers do not
// write BASFSUM: its money is the same before the run and after.
void ExecuteCommand::MoneyAfter(const TransferOptions& options) {
  if (!options.cardFile) return;
  RunReport& report = outcome_.report;
  const ReconcileResult& reconciliation = outcome_.reconciliation;
  if (const std::optional<ReconcileCardMoney>& money = reconciliation.cardFileMoney)
    report.cardFile = RunReport::CardFileOf(*money, options.skipRetired);
  if (reconciliation.balancesClosing) report.balancesAfter = reconciliation.balancesClosing;
  try {
    if (!report.cardFile) report.cardFile = RunReport::CardFileTotals(database_->ConnectedEngine(), options.skipRetired);
    if (!report.balancesAfter) report.balancesAfter = RunReport::BalanceTotals(database_->ConnectedEngine());
  } catch (const TqorError&) {
  }
}

void ExecuteCommand::EndReport(const CkormilCommander& commander) {
  RunReport& report = outcome_.report;
  if (report.ran) {
    const TransferOptions options = host_.Options();
    report.finished = QDateTime::currentDateTime();
    report.boxMilliseconds = host_.BoxMilliseconds() - boxMillisecondsAtStart_;
    report.stopped = outcome_.stopped;
    report.steps = commander.StepReports();
    report.AddUpSteps();
    report.succeeded = outcome_.Succeeded();
    report.kept = !options.dryRun && (!options.atomic || report.succeeded);
  }
  ProtocolFile* const file = host_.KeptProtocol();
  if (file == nullptr || !file->IsOpen()) return;
  if (!report.ran) {
    file->Discard();  // broken off before its transfers began
    return;
  }
  // The report follows the protocol in the file, after an empty line.
  file->Add(QString());
  for (const QString& line : report.Lines()) file->Add(line);
  outcome_.protocolFile = file->Path();
  outcome_.protocolProblem = file->Problem();
  file->Close();
}

void ExecuteCommand::TakeFailureReasons() {
  if (database_ == nullptr) return;
  outcome_.failureReasons << database_->FailuresTold();
  outcome_.reasonsNotKept = database_->FailuresNotNoted();
}

// Every attempt that gets as far as the copy takes one the size of the
// database: a command that left the database as it was removes its own.
void ExecuteCommand::DropUnneededBackup(const CkormilCommander& commander) {
  if (outcome_.backup.isEmpty() || MayHaveChanged(commander)) return;
  QFile copy(outcome_.backup);
  if (!copy.remove()) {
    const int code = errno;
    if (host_.WritesProtocol())
      host_.AddLog(QStringLiteral("Резервная копия не удалена, хотя база данных не изменена: ") +
                   SystemFailure(code, copy.errorString()));
    return;
  }
  outcome_.backup.clear();
  if (host_.WritesProtocol()) host_.AddLog(QStringLiteral("Резервная копия удалена: база данных не изменена"));
}

// A table is changed by its save alone: table by table once a save was
// kept, in one transaction once the transaction was. A save that failed
// on an engine without transactions may have left part of itself.
bool ExecuteCommand::MayHaveChanged(const CkormilCommander& commander) const {
  if (!failedSavesUndone_) return true;
  if (commander.SavedTables().isEmpty()) return false;
  const TransferOptions options = host_.Options();
  return !(options.atomic || options.dryRun) || committed_;
}

void ExecuteCommand::NothingWritten(const QString& reason) {
  host_.Tell(QStringLiteral("Перенос не начат, в базе данных ничего не изменено.\n\nПричина:\n") + reason,
                 ApplicationTitle(), kMbIconStop);
}

void ExecuteCommand::RunChoice(TransferRun run, CkormilCommander& commander, const QString& endLine) {
  host_.RunStarted(run);
  host_.ShowCommandLight(CommandLight::Running, kRunning);
  const bool done =
      run == TransferRun::Reference ? commander.TransferReference(host_) : commander.TransferCardFile(host_);
  runLight_ = done ? CommandLight::Waiting : CommandLight::Failed;
  host_.ShowCommandLight(runLight_, done ? kWaiting : kFailed);
  // A stopped run has not ended: the command's last line will say so.
  if (host_.WritesProtocol() && !commander.Stopped()) host_.AddLogTime(endLine);
}

void ExecuteCommand::BreakOff(const QString& reason) {
  outcome_.broken = true;
  // Closing drops whatever a transfer had pending: nothing of it is saved.
  for (TqorTable* table : {&host_.SourceTable(), &host_.TargetTable(), &host_.ParamTable()}) host_.DS_Close(table);
  host_.ResetTarget(&host_.TargetTable());
  DisconnectDatabase();
  host_.ShowCommandLight(CommandLight::Failed, kFailed);
  host_.Tell(QStringLiteral("TFormkormil::ButtonDOClick :\r\n ") + reason, ApplicationTitle(),
                 kMbIconStop);
}

void ExecuteCommand::DisconnectDatabase() {
  if (database_ != nullptr) database_->Disconnect();
}

bool ExecuteCommand::GetDB_Patch() {
  QString patch;
  if (!ReadPatch(patch)) {
    host_.Tell(QStringLiteral("TFormkormil::GetDB_Patch :\r\n read error !"), ApplicationTitle(), kMbIconStop);
    return false;
  }
  if (patch.isEmpty()) return true;
  if (patch != RequiredPatch()) {
    host_.Tell(QStringLiteral("Версия БД не соответствует требуемой !"), ApplicationTitle(),
                   kMbIconExclamation);
    outcome_.failureReasons << WrongPatchReason(patch);
    return false;
  }
  return true;
}

// A value with blanks at its ends is quoted, so that the user sees them.
QString ExecuteCommand::WrongPatchReason(const QString& patch) {
  const QString found = patch == patch.trimmed() ? patch : QLatin1Char('"') + patch + QLatin1Char('"');
  return QStringLiteral("в таблице Param версия базы данных %1, а нужна %2: обновите модуль до требуемой версии")
      .arg(found, RequiredPatch());
}

// The column of Param the patch check reads that the table lacks; empty
// when it has them all.
QString ExecuteCommand::MissingParamColumn(TqorTable& param) {
  QStringList names;
  for (int i = 0; i < param.FieldCount(); ++i) names << param.Fields(i).FieldName();
  for (const QString& column : {QStringLiteral("Owner"), QStringLiteral("Item"), QStringLiteral("AValue")})
    if (!names.contains(column, Qt::CaseInsensitive)) return column;
  return QString();
}

bool ExecuteCommand::CheckTargets() {
  const TransferOptions options = host_.Options();
  TqorEngine& engine = database_->ConnectedEngine();
  QStringList problems = SchemaProblems(engine, options.reference, options.cardFile) +
                         TargetKeyProblems(engine, options.reference, options.cardFile);
  if (problems.isEmpty()) return true;
  for (QString& problem : problems) problem = RussianReason(problem);
  NothingWritten(problems.join(QLatin1Char('\n')));
  return false;
}

bool ExecuteCommand::ReadPatch(QString& value) {
  TqorTable& param = host_.ParamTable();
  if (!host_.DS_Open(&param, QStringLiteral("Owner;Item"), SqlBuilder{&ExecuteCommand::ParamSql, this}))
    return false;
  // A Param table without the key fields fails the search the way a missing
  // AValue fails the read: both are read errors, told by the column missing.
  const QString missing = MissingParamColumn(param);
  if (!missing.isEmpty()) {
    outcome_.failureReasons << QStringLiteral(
                                   "в таблице Param нет столбца %1, нужного для проверки версии базы данных: "
                                   "проверьте, та ли это база данных и той ли версии модуля ее таблицы")
                                   .arg(missing);
    host_.DS_Close(&param);
    return false;
  }
  bool read = true;
  try {
    if (param.FindTab(param.IndexFieldNames(), QStringLiteral("0\tPATCH"), true)) {
      value = param.FieldByName("AValue").AsString();
    } else {
      value.clear();
    }
  } catch (const std::exception& error) {
    read = false;
    outcome_.failureReasons << RussianFailureReason(error, QStringLiteral("чтения таблицы Param"));
  } catch (...) {
    read = false;
  }
  host_.DS_Close(&param);
  return read;
}

bool ExecuteCommand::ParamSql(void* /*user*/, QString& sql) {
  sql = QStringLiteral("SELECT * FROM Param");
  return true;
}
