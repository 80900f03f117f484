#include "transfer/Kormilc2.h"

#include "app/Kormilm2.h"
#include "app/widgets/TCGauge.h"
#include "app/widgets/TStatusBar.h"
#include "data/FailureReason.h"
#include "data/MessageBox.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorError.h"
#include "data/qor/TqorTable.h"

#include <QCheckBox>

#include <exception>

// ---------------------------------------------------------------- protocol

bool CkormilCommander::Logging(const TFormkormil& form) const { return form.CheckLog->isChecked(); }

void CkormilCommander::Log(TFormkormil& form, const QString& text) {
  if (Logging(form)) form.AddLog(text);
}

void CkormilCommander::LogStepStart(TFormkormil& form, const QString& caption) {
  if (Logging(form)) form.AddLog(QStringLiteral("** ") + caption);
}

void CkormilCommander::LogStepOk(TFormkormil& form, const QString& caption) {
  if (Logging(form)) form.AppendLog(QStringLiteral("** ") + caption, QStringLiteral(" - ok"));
}

void CkormilCommander::LogError(TFormkormil& form) {
  if (Logging(form)) form.AddLog(QStringLiteral("в процессе переноса возникла ошибка : ") + ErrorText());
}

void CkormilCommander::LogStopped(TFormkormil& form) {
  if (Logging(form)) form.AddLog(QStringLiteral("Процесс остановлен!"));
}

void CkormilCommander::LogSourceCount(TFormkormil& form) {
  if (Logging(form))
    form.AddLog(QStringLiteral("Источник :") + QString::number(form.SRC.RecordCount()) + QStringLiteral(" записей"));
}

void CkormilCommander::LogResultCount(TFormkormil& form) {
  if (Logging(form))
    form.AddLog(QStringLiteral("Результат :") + QString::number(form.DST.RecordCount()) + QStringLiteral(" записей"));
}

void CkormilCommander::LogSortOrder(TFormkormil& form) {
  if (Logging(form)) form.AddLog(QStringLiteral("сортировка - ") + form.SRC.IndexFieldNames());
}

void CkormilCommander::LogSourceRecordError(TFormkormil& form) {
  if (Logging(form))
    form.AddLog(QStringLiteral("запись ") + QString::number(form.SRC.RecNo()) + QStringLiteral(" - ошибка переноса"));
}

void CkormilCommander::LogTargetRecordError(TFormkormil& form) {
  if (Logging(form))
    form.AddLog(QStringLiteral("запись ") + QString::number(form.DST.RecNo()) + QStringLiteral(" - ошибка переноса"));
}

// ---------------------------------------------------------------- runs

bool CkormilCommander::TransferReference(TFormkormil& form) {
  return RunSteps(form, {{&CkormilCommander::TransferObjects, &TFormkormil::StatusBar13},
                         {&CkormilCommander::TransferNorms, &TFormkormil::StatusBar11},
                         {&CkormilCommander::TransferClassification, &TFormkormil::StatusBar12}});
}

bool CkormilCommander::TransferCardFile(TFormkormil& form) {
  return RunSteps(form, {{&CkormilCommander::TransferLocations, &TFormkormil::StatusBar21},
                         {&CkormilCommander::TransferNormHistory, &TFormkormil::StatusBar22},
                         {&CkormilCommander::TransferBalances, &TFormkormil::StatusBar24}});
}

bool CkormilCommander::RunSteps(TFormkormil& form, std::initializer_list<RunStep> steps) {
  for (const RunStep& step : steps) {
    TStatusBar* bar = form.*step.bar;
    LogStepStart(form, bar->PanelText(1));
    if ((this->*step.transfer)(form)) {
      LogStepOk(form, bar->PanelText(1));
      continue;
    }
    LogError(form);
    if (form.StopOnError()) {
      LogStopped(form);
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- shared mechanics

bool CkormilCommander::RunTableTransfer(TFormkormil& form, const TransferTables& tables,
                                        const std::function<void()>& passes) {
  form.DST.SetUpdateTableName(tables.target);
  form.DST.SetKeyFieldName(QStringLiteral("ID"));
  if (!form.DS_Open(&form.SRC, tables.sourceOrder, SqlBuilder{tables.sourceSql, this})) {
    Error = teSourceOpen;
    form.ShowTableStatus(2, tables.light);
    return false;
  }
  if (!form.DS_Open(&form.DST, QString(), SqlBuilder{tables.targetSql, this})) {
    form.DS_Close(&form.SRC);
    TFormkormil::ResetTarget(&form.DST);
    Error = teTargetOpen;
    form.ShowTableStatus(2, tables.light);
    return false;
  }
  LogSourceCount(form);
  if (!tables.firstHeading.isEmpty()) Log(form, tables.firstHeading);
  LogSortOrder(form);

  // Passes broken off by an exception have left their rows half corrected:
  // those are not saved, whatever the stop-on-error option says.
  const bool completed = RunPasses(form, passes);
  if (completed && (Error == teNoError || !form.StopOnError()) && !form.DS_Apply(&form.DST)) Error = teApply;
  LogResultCount(form);
  form.DS_Close(&form.DST);
  form.DS_Close(&form.SRC);
  TFormkormil::ResetTarget(&form.DST);
  form.ShowTableStatus(Error == teNoError ? 1 : 2, tables.light);
  return Error == teNoError;
}

bool CkormilCommander::RunPasses(TFormkormil& form, const std::function<void()>& passes) {
  try {
    passes();
    return true;
  } catch (const std::exception& error) {
    form.DST.Cancel();
    Error = teRecord;
    ShowMessageBox(FailureReason(error, QStringLiteral("обработки таблицы ") + form.DST.UpdateTableName()),
                   ApplicationTitle(), kMbIconStop);
    return false;
  }
}

void CkormilCommander::WalkSource(TFormkormil& form, const std::function<bool()>& row) {
  form.CGauge1->SetMaxValue(form.SRC.RecordCount());
  for (form.SRC.First(); !form.SRC.Eof(); form.SRC.Next()) {
    if (!VisitSourceRow(form, row)) return;
    form.CGauge1->AddProgress(1);
  }
}

// A value of the row that cannot be read (a text that is not UTF-8, a date
// the program cannot represent) fails the record it belongs to, as a
// writer's failure would, wherever the transfer reads it.
bool CkormilCommander::VisitSourceRow(TFormkormil& form, const std::function<bool()>& row) {
  try {
    return row();
  } catch (const TqorValueError& error) {
    if (qorDB != nullptr) qorDB->NoteFailure(error.Message());
    return SourceRecordFailed(form);
  }
}

bool CkormilCommander::SourceRecordFailed(TFormkormil& form) {
  Error = teRecord;
  LogSourceRecordError(form);
  return !form.StopOnError();
}

bool CkormilCommander::PassDone(TFormkormil& form) {
  if (Error == teNoError) Log(form, QStringLiteral(" ok"));
  return Error == teNoError || !form.StopOnError();
}

bool CkormilCommander::TargetRecordFailed(TFormkormil& form) {
  Error = teRecord;
  LogTargetRecordError(form);
  return !form.StopOnError();
}

void CkormilCommander::WriteFailed(TqorTable& table, const std::exception* error) {
  table.Cancel();
  // The row is a failed record; why is kept with the connection.
  if (error != nullptr && qorDB != nullptr)
    qorDB->NoteFailure(FailureReason(*error, QStringLiteral("записи строки в таблицу ") + table.UpdateTableName()));
}
