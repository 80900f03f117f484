#include "transfer/ExecuteCommand.h"

#include "data/FailureReason.h"
#include "data/RussianReason.h"
#include "data/MessageBox.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"
#include "transfer/TargetKeys.h"
#include "transfer/TransferHost.h"

#include <exception>

namespace {

const QString kWaiting = QStringLiteral("Ожидание команды");
const QString kRunning = QStringLiteral("Выполнение команды");
const QString kFailed = QStringLiteral("Ошибка выполнения команды");

}  // namespace

CommandOutcome ExecuteCommand::Run(CkormilCommander& commander) {
  outcome_ = CommandOutcome{};
  if (qorDB != nullptr) qorDB->ClearFailureNotes();  // the reasons of this command only
  // Qt cannot carry an exception through its event loop: one that got out of
  // here would end the program in the middle of a transfer.
  try {
    RunChecked(commander);
  } catch (const std::exception& error) {
    BreakOff(FailureReason(error, QStringLiteral("выполнения команды")));
  } catch (...) {
    BreakOff(QStringLiteral("неизвестная ошибка"));
  }
  outcome_.error = commander.Error;
  return outcome_;
}

void ExecuteCommand::RunChecked(CkormilCommander& commander) {
  const TransferOptions options = host_.Options();
  if (!options.reference && !options.cardFile) {
    ShowMessageBox(QStringLiteral("Нет задания на перенос данных!"), ApplicationTitle(), kMbIconInformation);
    return;
  }
  if (qorDB == nullptr) {
    ShowMessageBox(QStringLiteral("Не удалось подключиться к базе данных\nБаза данных не задана"),
                   ApplicationTitle(), kMbIconStop);
    return;
  }
  if (!qorDB->Connect()) return;  // Connect has shown why
  if (!GetDB_Patch()) return;
  if (!CheckTargets()) return;

  if (options.protocol) host_.AddLogDateTime(QStringLiteral("**** Старт "));
  outcome_.ran = true;
  host_.CommandStarted();  // one command per start of the program

  if (options.reference)
    RunChoice(TransferRun::Reference, commander, QStringLiteral("\r\n*** перенос справочников завершен "));
  if (commander.Error != teNoError && options.stopOnError) {
    DisconnectDatabase();
    return;
  }
  if (options.cardFile)
    RunChoice(TransferRun::CardFile, commander, QStringLiteral("\r\n*** перенос картотеки завершен "));
  DisconnectDatabase();
  if (commander.Error == teNoError) host_.CommandSucceeded();
}

void ExecuteCommand::RunChoice(TransferRun run, CkormilCommander& commander, const QString& endLine) {
  host_.RunStarted(run);
  host_.ShowCommandLight(CommandLight::Running, kRunning);
  const bool done =
      run == TransferRun::Reference ? commander.TransferReference(host_) : commander.TransferCardFile(host_);
  host_.ShowCommandLight(done ? CommandLight::Waiting : CommandLight::Failed, done ? kWaiting : kFailed);
  if (host_.Options().protocol) host_.AddLogTime(endLine);
}

void ExecuteCommand::BreakOff(const QString& reason) {
  outcome_.broken = true;
  // Closing drops whatever a transfer had pending: nothing of it is saved.
  for (TqorTable* table : {&host_.SourceTable(), &host_.TargetTable(), &host_.ParamTable()}) host_.DS_Close(table);
  host_.ResetTarget(&host_.TargetTable());
  DisconnectDatabase();
  host_.ShowCommandLight(CommandLight::Failed, kFailed);
  ShowMessageBox(QStringLiteral("TFormkormil::ButtonDOClick :\r\n ") + RussianReason(reason), ApplicationTitle(),
                 kMbIconStop);
}

void ExecuteCommand::DisconnectDatabase() {
  if (qorDB != nullptr) qorDB->Disconnect();
}

bool ExecuteCommand::GetDB_Patch() {
  QString patch;
  if (!ReadPatch(patch)) {
    ShowMessageBox(QStringLiteral("TFormkormil::GetDB_Patch :\r\n read error !"), ApplicationTitle(), kMbIconStop);
    return false;
  }
  if (patch.isEmpty()) return true;
  if (patch != RequiredPatch()) {
    ShowMessageBox(QStringLiteral("Версия БД не соответствует требуемой !"), ApplicationTitle(),
                   kMbIconExclamation);
    return false;
  }
  return true;
}

bool ExecuteCommand::CheckTargets() {
  const TransferOptions options = host_.Options();
  QStringList problems = TargetKeyProblems(qorDB->ConnectedEngine(), options.reference, options.cardFile);
  if (problems.isEmpty()) return true;
  for (QString& problem : problems) problem = RussianReason(problem);
  ShowMessageBox(QStringLiteral("Перенос не начат, в базе данных ничего не изменено.\n\nПричина:\n") +
                     problems.join(QLatin1Char('\n')),
                 ApplicationTitle(), kMbIconStop);
  return false;
}

bool ExecuteCommand::ReadPatch(QString& value) {
  TqorTable& param = host_.ParamTable();
  if (!host_.DS_Open(&param, QStringLiteral("Owner;Item"), SqlBuilder{&ExecuteCommand::ParamSql, this}))
    return false;
  // A Param table without the key fields fails the search the way a missing
  // AValue fails the read: both are read errors.
  bool read = true;
  try {
    if (param.FindTab(param.IndexFieldNames(), QStringLiteral("0\tPATCH"), true)) {
      value = param.FieldByName("AValue").AsString();
    } else {
      value.clear();
    }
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
