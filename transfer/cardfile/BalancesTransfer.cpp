// Balance history: one BF_S row per card record, then each object's rows
// chained so that every row opens where the one before closed, then the
// rows of one object and month folded into the first of them.
#include "transfer/TransferHost.h"
#include "data/store/QorCellMemory.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"
#include "transfer/cardfile/RememberedText.h"

// The fields a balance row is made from, and those of the row itself,
// which the second and third pass correct.
struct CkormilCommander::BalanceFields {
  BalanceFields(TqorTable& source, TqorTable& target)
      : record(source),
        CostStart(source.DeferredFieldByName("CostStart")),
        SumTStart(source.DeferredFieldByName("SumTStart")),
        RecordSumM(source.DeferredFieldByName("SumM")),
        BalCost(source.DeferredFieldByName("BalCost")),
        SumT(source.DeferredFieldByName("SumT")),
        ID(target.DeferredFieldByName("ID")),
        Obj_ID(target.DeferredFieldByName("Obj_ID")),
        Date_S(target.DeferredFieldByName("Date_S")),
        Cost_begin(target.DeferredFieldByName("Cost_begin")),
        SumT_begin(target.DeferredFieldByName("SumT_begin")),
        ACost(target.DeferredFieldByName("ACost")),
        SumM(target.DeferredFieldByName("SumM")),
        Cost_end(target.DeferredFieldByName("Cost_end")),
        SumT_end(target.DeferredFieldByName("SumT_end")),
        rec_Lock(target.DeferredFieldByName("rec_Lock")) {}
  CardRecord record;
  TqorField CostStart, SumTStart, RecordSumM, BalCost, SumT;
  TqorField ID, Obj_ID, Date_S, Cost_begin, SumT_begin, ACost, SumM, Cost_end, SumT_end, rec_Lock;
};

bool CkormilCommander::TransferBalances(TransferHost& host) {
  const TransferTables tables{TransferStep::Balances, QStringLiteral(" первый проход - перенос (проход по источнику)")};
  return RunTableTransfer(host, tables, [&] {
    const BalanceFields fields(host.SourceTable(), host.TargetTable());
    WalkSource(host, [&] {
      if (SkipsCardRecord(host, fields.record, false)) return true;
      return AddBalance(host.TargetTable(), fields, true) || SourceRecordFailed(host);
    });
    // The card records are not read again: their memory is given back to
    // the system before the corrections and the save of a target just as
    // large, which take no more huge pages but other memory.
    host.DS_Close(&host.SourceTable());
    QorCellMemory::ReleaseSpareRuns();
    if (!PassDone(host)) return;
    ChainOpeningSums(host, fields);
    if (!PassDone(host)) return;
    MergeMonths(host, fields);
    PassDone(host);
  });
}

void CkormilCommander::ChainOpeningSums(TransferHost& host, const BalanceFields& fields) {
  TqorTable& target = host.TargetTable();
  Log(host, QStringLiteral(" второй проход - корректировать суммы на начало (проход по приемнику)"));
  host.SetProgressMax(target.RecordCount());
  RememberedText object;
  double cost = 0, total = 0;
  bool first = true;
  for (target.First(); !target.Eof(); target.Next()) {
    if (Stopping(host)) return;
    if (!first && object.Matches(fields.Obj_ID) && !SetOpeningSums(target, fields, cost, total) &&
        !TargetRecordFailed(host))
      return;
    first = false;
    object.Remember(fields.Obj_ID);
    cost = fields.Cost_end.AsFloat();
    total = fields.SumT_end.AsFloat();
    host.AddProgress(1);
  }
}

void CkormilCommander::MergeMonths(TransferHost& host, const BalanceFields& fields) {
  TqorTable& target = host.TargetTable();
  RememberedText object(QString(10, QLatin1Char('X')));
  QorDateTime::TDateTime month = 0;
  Log(host, QStringLiteral(" третий проход - убрать одинаковые месяцы (проход по приемнику)"));
  host.SetProgressMax(target.RecordCount());
  target.First();
  while (!target.Eof() && !Stopping(host)) {
    const QorDateTime::TDateTime date = fields.Date_S.AsDateTime();
    if (!object.Matches(fields.Obj_ID) || !SameMonth(date, month)) {
      object.Remember(fields.Obj_ID);
      month = date;
      host.AddProgress(1);
      target.Next();
      continue;
    }
    // A repeat: its closing sums go to the surviving row before it, then it goes.
    const double cost = fields.Cost_end.AsFloat();
    const double total = fields.SumT_end.AsFloat();
    target.Prior();
    const bool merged = SetClosingSums(target, fields, cost, total);
    if (!merged && !TargetRecordFailed(host)) return;
    target.Next();
    host.AddProgress(1);
    if (merged)
      target.Delete();
    else
      target.Next();  // a repeat that could not be merged keeps its sums
  }
}

bool CkormilCommander::AddBalance(TqorTable& target, const BalanceFields& fields, bool lock) {
  return Guarded(target, [&] {
    target.Append();
    fields.ID.SetAsStringFrom(fields.record.UK);
    fields.Obj_ID.SetAsStringFrom(fields.record.UC);
    fields.Date_S.SetAsDateTime(fields.record.Dch.AsDateTime());
    fields.Cost_begin.SetAsFloat(fields.CostStart.AsFloat());
    fields.SumT_begin.SetAsFloat(fields.SumTStart.AsFloat());
    fields.SumM.SetAsFloat(fields.RecordSumM.AsFloat());
    fields.Cost_end.SetAsFloat(fields.BalCost.AsFloat());
    fields.SumT_end.SetAsFloat(fields.SumT.AsFloat());
    if (lock) fields.rec_Lock.SetAsString(QLatin1StringView("1"));
    target.Post();
  });
}

// Sets one opening amount and the movement from it to the closing amount,
// as one guarded edit; an amount that is already equal is left untouched.
bool CkormilCommander::SetOpeningAmount(TqorTable& target, const TqorField& opening, double value,
                                        const TqorField& movement, const TqorField& closing) {
  return Guarded(target, [&] {
    if (opening.AsFloat() == value) return;
    target.Edit();
    opening.SetAsFloat(value);
    movement.SetAsFloat(closing.AsFloat() - value);
    target.Post();
  });
}

bool CkormilCommander::SetOpeningSums(TqorTable& target, const BalanceFields& fields, double cost, double total) {
  return SetOpeningAmount(target, fields.Cost_begin, cost, fields.ACost, fields.Cost_end) &&
         SetOpeningAmount(target, fields.SumT_begin, total, fields.SumM, fields.SumT_end);
}

// Both closing amounts in one edit: a merge that fails leaves the surviving
// row as it was, so that it still closes where the repeat kept after it
// opens, and no movement is counted in both rows.
bool CkormilCommander::SetClosingSums(TqorTable& target, const BalanceFields& fields, double cost, double total) {
  return Guarded(target, [&] {
    const bool costMoves = fields.Cost_end.AsFloat() != cost;
    const bool totalMoves = fields.SumT_end.AsFloat() != total;
    if (!costMoves && !totalMoves) return;
    target.Edit();
    if (costMoves) {
      fields.Cost_end.SetAsFloat(cost);
      fields.ACost.SetAsFloat(cost - fields.Cost_begin.AsFloat());
    }
    if (totalMoves) {
      fields.SumT_end.SetAsFloat(total);
      fields.SumM.SetAsFloat(total - fields.SumT_begin.AsFloat());
    }
    target.Post();
  });
}
