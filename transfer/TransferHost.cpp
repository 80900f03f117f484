/*
 * Times the boxes a command shows and routes its protocol lines to a file, a display or both. Tell
 * and Ask wrap the virtual ShowTell and ShowAsk in a timer, so a host that overrides those still
 * has its waiting time counted. The two stamped forms of AddLog go through AddLog itself and so
 * follow the same routing.
 */
#include "transfer/TransferHost.h"

#include "data/MessageBox.h"
#include "data/qor/TqorTable.h"
#include "transfer/ProtocolFile.h"
#include "transfer/StepSchema.h"

#include <QElapsedTimer>
#include <QLocale>

#include <utility>

namespace {

bool FileOpen(ProtocolFile* file) { return file != nullptr && file->IsOpen(); }

}  // namespace

void TransferHost::Tell(const QString& text, const QString& caption, int icon) {
  QElapsedTimer open;
  open.start();
  ShowTell(text, caption, icon);
  boxMilliseconds_ += open.elapsed();
}

int TransferHost::Ask(const QString& text, const QString& caption, int buttons) {
  QElapsedTimer open;
  open.start();
  const int answer = ShowAsk(text, caption, buttons);
  boxMilliseconds_ += open.elapsed();
  return answer;
}

void TransferHost::ShowTell(const QString& text, const QString& caption, int icon) {
  ShowMessageBox(text, caption, icon);
}

int TransferHost::ShowAsk(const QString& text, const QString& caption, int buttons) {
  return ShowMessageBox(text, caption, buttons);
}

void TransferHost::AddLog(const QString& text) {
  if (ProtocolFile* file = KeptProtocol()) file->Add(text);
  if (ShowsProtocol()) DisplayLog(text);
}

void TransferHost::AppendLog(const QString& key, const QString& suffix) {
  if (ProtocolFile* file = KeptProtocol()) file->Append(key, suffix);
  if (ShowsProtocol()) DisplayAppended(key, suffix);
}

void TransferHost::AddLogTime(const QString& text) {
  // An empty clock cannot be called, so the system time stands in for it.
  const QDateTime now = now_ ? now_() : QDateTime::currentDateTime();
  AddLog(text + now.toString(QStringLiteral("hh:mm:ss")));
}

void TransferHost::AddLogDateTime(const QString& text) {
  const QDateTime now = now_ ? now_() : QDateTime::currentDateTime();
  // The pattern is fixed; the system locale supplies just the month's name.
  AddLog(text + QLocale::system().toString(now, QStringLiteral("d MMMM yyyy hh:mm:ss")));
}

void TransferHost::SetClock(Clock now) { now_ = std::move(now); }

bool TransferHost::WritesProtocol() { return Options().protocol || FileOpen(KeptProtocol()); }

// Not the opposite of WritesProtocol: with the option off, an open file gives writes true and
// shows false, while no open file gives writes false and shows true. With the option on, both are
// true.
bool TransferHost::ShowsProtocol() { return Options().protocol || !FileOpen(KeptProtocol()); }

void TransferHost::ResetTarget(TqorTable* table) {
  if (table == nullptr) return;
  table->SetUpdateTableName(QString());
  table->SetKeyFieldName(QString());
}

QString StepCaptionOf(TransferStep step) { return StepSchemaOf(step).caption; }
