// Balance history: one BF_S row per card record, then each object's rows
// chained so that every row opens where the one before closed, then the
// rows of one object and month folded into the first of them.
#include "app/Kormilm2.h"
#include "app/widgets/TCGauge.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"

bool CkormilCommander::TransferBalances(TFormkormil& form) {
  const TransferTables tables{QStringLiteral("BF_S"), form.StatusBar24, QStringLiteral("UC;Dch"),
                              &CkormilSQLStr::BalancesSql, &CkormilSQLStr::BalancesTargetSql,
                              QStringLiteral(" первый проход - перенос (проход по источнику)")};
  return RunTableTransfer(form, tables, [&] {
    WalkSource(form, [&] {
      if (SkipsCardRecord(form, false)) return true;
      return AddBalance(form.SRC, form.DST, true) || SourceRecordFailed(form);
    });
    if (!PassDone(form)) return;
    ChainOpeningSums(form);
    if (!PassDone(form)) return;
    MergeMonths(form);
    PassDone(form);
  });
}

void CkormilCommander::ChainOpeningSums(TFormkormil& form) {
  TqorTable& target = form.DST;
  Log(form, QStringLiteral(" второй проход - корректировать суммы на начало (проход по приемнику)"));
  form.CGauge1->SetMaxValue(target.RecordCount());
  QString object;
  double cost = 0, total = 0;
  bool first = true;
  for (target.First(); !target.Eof(); target.Next()) {
    const QString rowObject = target.FieldByName("Obj_ID").AsString();
    if (!first && rowObject == object && !SetOpeningSums(target, cost, total) && !TargetRecordFailed(form))
      return;
    first = false;
    object = rowObject;
    cost = target.FieldByName("Cost_end").AsFloat();
    total = target.FieldByName("SumT_end").AsFloat();
    form.CGauge1->AddProgress(1);
  }
}

void CkormilCommander::MergeMonths(TFormkormil& form) {
  TqorTable& target = form.DST;
  QString object(10, QLatin1Char('X'));
  QorDateTime::TDateTime month = 0;
  Log(form, QStringLiteral(" третий проход - убрать одинаковые месяцы (проход по приемнику)"));
  form.CGauge1->SetMaxValue(target.RecordCount());
  target.First();
  while (!target.Eof()) {
    const QString rowObject = target.FieldByName("Obj_ID").AsString();
    const QorDateTime::TDateTime date = target.FieldByName("Date_S").AsDateTime();
    if (rowObject != object || !SameMonth(date, month)) {
      object = rowObject;
      month = date;
      form.CGauge1->AddProgress(1);
      target.Next();
      continue;
    }
    // A repeat: its closing sums go to the surviving row before it, then it goes.
    const double cost = target.FieldByName("Cost_end").AsFloat();
    const double total = target.FieldByName("SumT_end").AsFloat();
    target.Prior();
    const bool merged = SetClosingSums(target, cost, total);
    if (!merged && !TargetRecordFailed(form)) return;
    target.Next();
    form.CGauge1->AddProgress(1);
    if (merged)
      target.Delete();
    else
      target.Next();  // a repeat that could not be merged keeps its sums
  }
}

bool CkormilCommander::AddBalance(TqorTable& source, TqorTable& target, bool lock) {
  return Guarded(target, [&] {
    const auto amount = [&](const char* to, const char* from) {
      target.FieldByName(to).SetAsFloat(source.FieldByName(from).AsFloat());
    };
    target.Append();
    target.FieldByName("ID").SetAsString(source.FieldByName("UK").AsString());
    target.FieldByName("Obj_ID").SetAsString(source.FieldByName("UC").AsString());
    target.FieldByName("Date_S").SetAsDateTime(source.FieldByName("Dch").AsDateTime());
    amount("Cost_begin", "CostStart");
    amount("SumT_begin", "SumTStart");
    amount("SumM", "SumM");
    amount("Cost_end", "BalCost");
    amount("SumT_end", "SumT");
    if (lock) target.FieldByName("rec_Lock").SetAsString(QStringLiteral("1"));
    target.Post();
  });
}

// Sets one opening or closing amount and the movement that follows from it,
// as one guarded edit; an amount that is already equal is left untouched.
bool CkormilCommander::SetAmount(TqorTable& target, const char* field, double value, const char* movement,
                                 const std::function<double()>& moved) {
  return Guarded(target, [&] {
    if (target.FieldByName(field).AsFloat() == value) return;
    target.Edit();
    target.FieldByName(field).SetAsFloat(value);
    target.FieldByName(movement).SetAsFloat(moved());
    target.Post();
  });
}

bool CkormilCommander::SetOpeningSums(TqorTable& target, double cost, double total) {
  const auto field = [&](const char* name) { return target.FieldByName(name).AsFloat(); };
  return SetAmount(target, "Cost_begin", cost, "ACost", [&] { return field("Cost_end") - cost; }) &&
         SetAmount(target, "SumT_begin", total, "SumM", [&] { return field("SumT_end") - total; });
}

// Both closing amounts in one edit: a merge that fails leaves the surviving
// row as it was, so that it still closes where the repeat kept after it
// opens, and no movement is counted in both rows.
bool CkormilCommander::SetClosingSums(TqorTable& target, double cost, double total) {
  return Guarded(target, [&] {
    const auto field = [&](const char* name) { return target.FieldByName(name); };
    const bool costMoves = field("Cost_end").AsFloat() != cost;
    const bool totalMoves = field("SumT_end").AsFloat() != total;
    if (!costMoves && !totalMoves) return;
    target.Edit();
    if (costMoves) {
      field("Cost_end").SetAsFloat(cost);
      field("ACost").SetAsFloat(cost - field("Cost_begin").AsFloat());
    }
    if (totalMoves) {
      field("SumT_end").SetAsFloat(total);
      field("SumM").SetAsFloat(total - field("SumT_begin").AsFloat());
    }
    target.Post();
  });
}
