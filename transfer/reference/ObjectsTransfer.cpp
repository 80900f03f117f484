// The object register: every object of BASFUND becomes a row of BF_O.
#include "transfer/TransferHost.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"

bool CkormilCommander::TransferObjects(TransferHost& host) {
  const TransferTables tables{TransferStep::Objects, QString()};
  return RunTableTransfer(host, tables, [&] {
    WalkSource(host, [&] {
      // An object with a DDOut date is passed over with true, so the walk goes on and no failure
      // is recorded.
      if (host.SkipRetired() && !host.SourceTable().FieldByName("DDOut").IsNull()) return true;
      // SourceRecordFailed is called only when the object was not added, and its result then
      // decides whether the walk goes on.
      return AddObject(host.SourceTable(), host.TargetTable()) || SourceRecordFailed(host);
    });
  });
}

bool CkormilCommander::AddObject(TqorTable& source, TqorTable& target) {
  return Guarded(target, [&] {
    const auto text = [&](const char* to, const char* from) {
      target.FieldByName(to).SetAsString(source.FieldByName(from).AsString());
    };
    // A null date is not written at all, so the target field stays as Append left it. Texts have
    // no such test and are written from whatever AsString gives.
    const auto date = [&](const char* to, const char* from) {
      if (!source.FieldByName(from).IsNull())
        target.FieldByName(to).SetAsDateTime(source.FieldByName(from).AsDateTime());
    };
    target.Append();
    text("ID", "UC");
    text("Obj_Name", "FName");
    target.FieldByName("Owner").SetAsInteger(source.FieldByName("Owner").AsInteger());
    text("FabNum", "FabNum");
    text("MadeY", "MadeY");
    text("ND_Inp", "NDInp");
    date("DD_Inp", "DDInp");
    text("ND_Out", "NDOut");
    date("DD_Out", "DDOut");
    target.Post();
  });
}
