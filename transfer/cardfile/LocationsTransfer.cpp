// Location history: a period starts at an object's first card record and at
// every record whose inventory number, department, person or account
// changed; each period ends where the object's next one begins.
#include "app/Kormilm2.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"
#include "transfer/cardfile/RememberedText.h"

#include <array>
#include <vector>

// The fields a location period is made from and written to.
struct CkormilCommander::LocationFields {
  LocationFields(TqorTable& source, TqorTable& target)
      : record(source),
        place{record.UC, source.DeferredFieldByName("OwnNum"), source.DeferredFieldByName("Dep"), source.DeferredFieldByName("Fioid"),
              source.DeferredFieldByName("Bal")},
        ID(target.DeferredFieldByName("ID")),
        Obj_ID(target.DeferredFieldByName("Obj_ID")),
        Date_begin(target.DeferredFieldByName("Date_begin")),
        Doc_begin(target.DeferredFieldByName("Doc_begin")),
        Obj_Num(target.DeferredFieldByName("Obj_Num")),
        Depo_ID(target.DeferredFieldByName("Depo_ID")),
        Pers_ID(target.DeferredFieldByName("Pers_ID")),
        Acc_ID(target.DeferredFieldByName("Acc_ID")) {}
  CardRecord record;
  // Object, inventory number, department, person and account: a change of
  // any of them starts a period.
  std::array<TqorField, 5> place;
  TqorField ID, Obj_ID, Date_begin, Doc_begin, Obj_Num, Depo_ID, Pers_ID, Acc_ID;
};

bool CkormilCommander::TransferLocations(TFormkormil& form) {
  const TransferTables tables{QStringLiteral("BF_W"), form.StatusBar21, QStringLiteral("UC;Dch"),
                              &CkormilSQLStr::LocationsSql, &CkormilSQLStr::LocationsTargetSql,
                              QStringLiteral(" первый проход")};
  return RunTableTransfer(form, tables, [&] {
    const LocationFields fields(form.SRC, form.DST);
    std::vector<RememberedText> current(fields.place.size(), RememberedText(QString(10, QLatin1Char('X'))));
    WalkSource(form, [&] {
      if (SkipsCardRecord(form, fields.record, true)) return true;
      bool same = true;
      for (size_t i = 0; i < current.size() && same; ++i) same = current[i].Matches(fields.place[i]);
      if (same) return true;
      if (!AddLocationPeriod(form.DST, fields) && !SourceRecordFailed(form)) return false;
      // A failed period start is the reference all the same.
      for (size_t i = 0; i < current.size(); ++i) current[i].Remember(fields.place[i]);
      return true;
    });
    if (!PassDone(form)) return;
    ClosePeriods(form);
    PassDone(form);
  });
}

bool CkormilCommander::AddLocationPeriod(TqorTable& target, const LocationFields& fields) {
  return Guarded(target, [&] {
    target.Append();
    fields.ID.SetAsStringFrom(fields.record.UK);
    fields.Obj_ID.SetAsStringFrom(fields.record.UC);
    fields.Date_begin.SetAsDateTime(fields.record.Dch.AsDateTime());
    fields.Doc_begin.SetAsString(QLatin1StringView("_NO__CODE_"));
    fields.Obj_Num.SetAsStringFrom(fields.place[1]);
    fields.Depo_ID.SetAsStringFrom(fields.place[2]);
    fields.Pers_ID.SetAsStringFrom(fields.place[3]);
    fields.Acc_ID.SetAsStringFrom(fields.place[4]);
    target.Post();
  });
}
