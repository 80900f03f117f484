// Norm history: a period starts wherever the object or its norm key changes
// and ends where the object's next period begins.
#include "app/Kormilm2.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"

namespace {

// Long norm codes have more than six characters (counted as characters,
// not bytes or UTF-16 units).
bool IsLongCode(const QString& code) { return code.toUcs4().size() > 6; }

}  // namespace

bool CkormilCommander::TransferNormHistory(TFormkormil& form) {
  const TransferTables tables{QStringLiteral("BF_H"), form.StatusBar22, QStringLiteral("UC;Dch"),
                              &CkormilSQLStr::NormHistorySql, &CkormilSQLStr::NormHistoryTargetSql,
                              QStringLiteral(" первый проход")};
  return RunTableTransfer(form, tables, [&] {
    QString object(10, QLatin1Char('X')), norm(10, QLatin1Char('X'));
    WalkSource(form, [&] {
      if (SkipsCardRecord(form, true)) return true;
      const QString rowObject = form.SRC.FieldByName("UC").AsString();
      const QString rowNorm = form.SRC.FieldByName("NACode").AsString();
      if (rowObject == object && rowNorm == norm) return true;
      if (!AddNormPeriod(form.SRC, form.DST) && !SourceRecordFailed(form)) return false;
      object = rowObject;  // a failed period start is the reference all the same
      norm = rowNorm;
      return true;
    });
    if (!PassDone(form)) return;
    ClosePeriods(form);
    PassDone(form);
  });
}

bool CkormilCommander::AddNormPeriod(TqorTable& source, TqorTable& target) {
  return Guarded(target, [&] {
    target.Append();
    target.FieldByName("ID").SetAsString(source.FieldByName("UK").AsString());
    target.FieldByName("Obj_ID").SetAsString(source.FieldByName("UC").AsString());
    target.FieldByName("Date_begin").SetAsDateTime(source.FieldByName("Dch").AsDateTime());
    target.FieldByName("Doc_begin").SetAsString(QStringLiteral("_NO__CODE_"));
    target.FieldByName("Norm_ID").SetAsString(source.FieldByName("NACode").AsString());
    const QString longCode = source.FieldByName("SCipher").AsString();
    TqorField value = source.FieldByName("WValue");
    if (IsLongCode(longCode)) {
      target.FieldByName("Norm_Code").SetAsString(longCode);
      if (!value.IsNull() && value.AsFloat() > 0) target.FieldByName("Norm").SetAsFloat(1200 / value.AsFloat());
      target.FieldByName("Norm_Type").SetAsString(QStringLiteral("c"));
    } else {
      target.FieldByName("Norm_Code").SetAsString(source.FieldByName("WCipher").AsString());
      const bool days = source.FieldByName("WType").AsString() == QLatin1String("1");
      target.FieldByName("Norm_Type").SetAsString(days ? QStringLiteral("d") : QStringLiteral("t"));
      target.FieldByName("Norm").SetAsFloat(value.AsFloat());
    }
    target.Post();
  });
}
