// The depreciation norms: each entry of the norm list joined with its norm
// becomes a BF_Norm entry of book "i".
#include "transfer/TransferHost.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"

namespace {

// Removes blanks and control characters (codes up to 32) from both ends.
QString TrimControls(const QString& text) {
  qsizetype first = 0, last = text.size();
  while (first < last && text[first].unicode() <= 32) ++first;
  while (last > first && text[last - 1].unicode() <= 32) --last;
  return text.mid(first, last - first);
}

}  // namespace

bool CkormilCommander::TransferNorms(TransferHost& host) {
  const TransferTables tables{TransferStep::Norms, QString()};
  return RunTableTransfer(host, tables, [&] {
    int32_t position = 1;  // counts every row visited, failed ones too
    WalkSource(host, [&] {
      if (!AddNorm(host.SourceTable(), host.TargetTable(), position) && !SourceRecordFailed(host)) return false;
      ++position;
      return true;
    });
  });
}

bool CkormilCommander::AddNorm(TqorTable& source, TqorTable& target, int32_t position) {
  return Guarded(target, [&] {
    target.Append();
    target.FieldByName("book_ID").SetAsString(QStringLiteral("i"));
    target.FieldByName("ID").SetAsString(source.FieldByName("NACode").AsString());
    target.FieldByName("norm_Index").SetAsInteger(position);
    target.FieldByName("norm_Level").SetAsInteger(source.FieldByName("GLevel").AsInteger());
    target.FieldByName("Name").SetAsString(TrimControls(source.FieldByName("GName").AsString()));
    target.FieldByName("Norm_Code").SetAsString(source.FieldByName("WCipher").AsString());
    const bool days = source.FieldByName("WType").AsString() == QLatin1String("1");
    target.FieldByName("Norm_Type").SetAsString(days ? QStringLiteral("d") : QStringLiteral("t"));
    target.FieldByName("Norm").SetAsFloat(source.FieldByName("WValue").AsFloat());
    target.Post();
  });
}
