// Location history: a period starts at an object's first card record and at
// every record whose inventory number, department, person or account
// changed; each period ends where the object's next one begins.
#include "transfer/TransferHost.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"

// The fields a location period is made from and written to.
struct CkormilCommander::LocationFields {
  LocationFields(TqorTable& source, TqorTable& target)
      : record(source),
        OwnNum(source.DeferredFieldByName("OwnNum")),
        Dep(source.DeferredFieldByName("Dep")),
        Fioid(source.DeferredFieldByName("Fioid")),
        Bal(source.DeferredFieldByName("Bal")),
        period(target),
        Obj_Num(target.DeferredFieldByName("Obj_Num")),
        Depo_ID(target.DeferredFieldByName("Depo_ID")),
        Pers_ID(target.DeferredFieldByName("Pers_ID")),
        Acc_ID(target.DeferredFieldByName("Acc_ID")) {}
  CardRecord record;
  TqorField OwnNum, Dep, Fioid, Bal;
  PeriodFields period;
  TqorField Obj_Num, Depo_ID, Pers_ID, Acc_ID;
};

bool CkormilCommander::TransferLocations(TransferHost& host) {
  const TransferTables tables{TransferStep::Locations, QStringLiteral(" первый проход")};
  return RunTableTransfer(host, tables, [&] {
    const LocationFields fields(host.SourceTable(), host.TargetTable());
    // Object, inventory number, department, person and account: a change of
    // any of them starts a period.
    TransferPeriods(host, fields.record, {fields.record.UC, fields.OwnNum, fields.Dep, fields.Fioid, fields.Bal},
                    [&] { return AddLocationPeriod(host.TargetTable(), fields); });
  });
}

bool CkormilCommander::AddLocationPeriod(TqorTable& target, const LocationFields& fields) {
  return Guarded(target, [&] {
    target.Append();
    fields.period.Start(fields.record);
    fields.Obj_Num.SetAsStringFrom(fields.OwnNum);
    fields.Depo_ID.SetAsStringFrom(fields.Dep);
    fields.Pers_ID.SetAsStringFrom(fields.Fioid);
    fields.Acc_ID.SetAsStringFrom(fields.Bal);
    target.Post();
  });
}
