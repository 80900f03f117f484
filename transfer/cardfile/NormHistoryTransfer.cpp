// Norm history: a period starts wherever the object or its norm key changes
// and ends where the object's next period begins.
#include "transfer/TransferHost.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"

namespace {

// Long norm codes have more than six characters (counted as characters,
// not bytes or UTF-16 units).
bool IsLongCode(const QString& code) { return code.toUcs4().size() > 6; }

}  // namespace

// The fields a norm period is made from and written to.
struct CkormilCommander::NormPeriodFields {
  NormPeriodFields(TqorTable& source, TqorTable& target)
      : record(source),
        NACode(source.DeferredFieldByName("NACode")),
        WType(source.DeferredFieldByName("WType")),
        WValue(source.DeferredFieldByName("WValue")),
        WCipher(source.DeferredFieldByName("WCipher")),
        SCipher(source.DeferredFieldByName("SCipher")),
        period(target),
        Norm_ID(target.DeferredFieldByName("Norm_ID")),
        Norm_Code(target.DeferredFieldByName("Norm_Code")),
        Norm(target.DeferredFieldByName("Norm")),
        Norm_Type(target.DeferredFieldByName("Norm_Type")) {}
  CardRecord record;
  TqorField NACode, WType, WValue, WCipher, SCipher;
  PeriodFields period;
  TqorField Norm_ID, Norm_Code, Norm, Norm_Type;
};

bool CkormilCommander::TransferNormHistory(TransferHost& host) {
  const TransferTables tables{TransferStep::NormHistory, QStringLiteral(" первый проход")};
  return RunTableTransfer(host, tables, [&] {
    const NormPeriodFields fields(host.SourceTable(), host.TargetTable());
    TransferPeriods(host, fields.record, {fields.record.UC, fields.NACode},
                    [&] { return AddNormPeriod(host.TargetTable(), fields); });
  });
}

bool CkormilCommander::AddNormPeriod(TqorTable& target, const NormPeriodFields& fields) {
  return Guarded(target, [&] {
    target.Append();
    fields.period.Start(fields.record);
    fields.Norm_ID.SetAsStringFrom(fields.NACode);
    const QString longCode = fields.SCipher.AsString();
    const TqorField& value = fields.WValue;
    if (IsLongCode(longCode)) {
      fields.Norm_Code.SetAsString(longCode);
      if (!value.IsNull() && value.AsFloat() > 0) fields.Norm.SetAsFloat(1200 / value.AsFloat());
      fields.Norm_Type.SetAsString(QLatin1StringView("c"));
    } else {
      fields.Norm_Code.SetAsStringFrom(fields.WCipher);
      const bool days = fields.WType.AsString() == QLatin1String("1");
      fields.Norm_Type.SetAsString(QLatin1StringView(days ? "d" : "t"));
      fields.Norm.SetAsFloat(value.AsFloat());
    }
    target.Post();
  });
}
