// Location history: a period starts at an object's first card record and at
// every record whose inventory number, department, person or account
// changed; each period ends where the object's next one begins.
#include "app/Kormilm2.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"

#include <array>

bool CkormilCommander::TransferLocations(TFormkormil& form) {
  const TransferTables tables{QStringLiteral("BF_W"), form.StatusBar21, QStringLiteral("UC;Dch"),
                              &CkormilSQLStr::LocationsSql, &CkormilSQLStr::LocationsTargetSql,
                              QStringLiteral(" первый проход")};
  return RunTableTransfer(form, tables, [&] {
    static constexpr std::array<const char*, 5> kPlace{"UC", "OwnNum", "Dep", "Fioid", "Bal"};
    std::array<QString, 5> current;
    current.fill(QString(10, QLatin1Char('X')));
    WalkSource(form, [&] {
      if (SkipsCardRecord(form, true)) return true;
      std::array<QString, 5> place;
      for (size_t i = 0; i < kPlace.size(); ++i) place[i] = form.SRC.FieldByName(kPlace[i]).AsString();
      if (place == current) return true;
      if (!AddLocationPeriod(form.SRC, form.DST) && !SourceRecordFailed(form)) return false;
      current = place;  // a failed period start is the reference all the same
      return true;
    });
    if (!PassDone(form)) return;
    ClosePeriods(form);
    PassDone(form);
  });
}

bool CkormilCommander::AddLocationPeriod(TqorTable& source, TqorTable& target) {
  return Guarded(target, [&] {
    const auto text = [&](const char* to, const char* from) {
      target.FieldByName(to).SetAsString(source.FieldByName(from).AsString());
    };
    target.Append();
    text("ID", "UK");
    text("Obj_ID", "UC");
    target.FieldByName("Date_begin").SetAsDateTime(source.FieldByName("Dch").AsDateTime());
    target.FieldByName("Doc_begin").SetAsString(QStringLiteral("_NO__CODE_"));
    text("Obj_Num", "OwnNum");
    text("Depo_ID", "Dep");
    text("Pers_ID", "Fioid");
    text("Acc_ID", "Bal");
    target.Post();
  });
}
