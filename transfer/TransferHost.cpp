#include "transfer/TransferHost.h"

#include "data/MessageBox.h"
#include "data/qor/TqorTable.h"
#include "transfer/ProtocolFile.h"

namespace {

bool FileOpen(ProtocolFile* file) { return file != nullptr && file->IsOpen(); }

}  // namespace

void TransferHost::Tell(const QString& text, const QString& caption, int icon) {
  ShowMessageBox(text, caption, icon);
}

int TransferHost::Ask(const QString& text, const QString& caption, int buttons) {
  return ShowMessageBox(text, caption, buttons);
}

bool TransferHost::WritesProtocol() { return Options().protocol || FileOpen(KeptProtocol()); }

bool TransferHost::ShowsProtocol() { return Options().protocol || !FileOpen(KeptProtocol()); }

void TransferHost::ResetTarget(TqorTable* table) {
  if (table == nullptr) return;
  table->SetUpdateTableName(QString());
  table->SetKeyFieldName(QString());
}

QString StepCaptionOf(TransferStep step) {
  switch (step) {
    case TransferStep::Objects: return QStringLiteral("Объекты");
    case TransferStep::Norms:
    case TransferStep::NormHistory: return QStringLiteral("Нормы амортизации");
    case TransferStep::Classification: return QStringLiteral("Классификация");
    case TransferStep::Locations: return QStringLiteral("Местонахождение");
    case TransferStep::Balances: return QStringLiteral("Сальдо денежных средств");
  }
  return QString();
}
