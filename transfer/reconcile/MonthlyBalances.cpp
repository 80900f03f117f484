/*
 * Derives the rows BF_S should hold from the card records and compares them with those it holds.
 * For each object, Compare gathers the readable records up to the disposal month, cuts them into
 * runs of one month, has RowOf turn each run into a row and queues that row for matching. The
 * close of one run is carried into the next as its opening, so runs are worked in order. The same
 * pass adds up each object's last cost and total, which are then set against the closing amounts
 * TableTotals reads from BF_S itself.
 */
#include "transfer/reconcile/MonthlyBalances.h"

#include "data/store/QorColumn.h"
#include "data/qor/TqorEngine.h"
#include "transfer/reconcile/CardRecords.h"
#include "transfer/reconcile/KopeckSum.h"
#include "transfer/reconcile/LeftOutMoney.h"
#include "transfer/reconcile/LoadedTable.h"
#include "transfer/reconcile/SourceCell.h"
#include "transfer/reconcile/TableMatch.h"

#include <QHash>

#include <cmath>
#include <optional>
#include <vector>

namespace {

// What a card record says of its month's money.
struct Money {
  uint32_t record;
  double date;
  int64_t month;     // of the date
  double cost;       // BalCost, at the close
  double total;      // SumT, at the close
  double amount;     // SumM, the month's
  double opening;    // SumT less SumM, 0 when either is not there
};

// The columns of the card records a month's money is read from.
struct MoneyColumns {
  explicit MoneyColumns(const CardRecords& taken)
      : records(taken), cost(taken.Sums()["BalCost"]), total(taken.Sums()["SumT"]), amount(taken.Sums()["SumM"]) {}
  const CardRecords& records;
  const QorColumn &cost, &total, &amount;
};

// None when the date or an amount cannot be read, or when an amount or the opening is infinite or
// not a number, so the arithmetic of RowOf starts from finite values.
std::optional<Money> MoneyOf(const MoneyColumns& columns, uint32_t record) {
  const std::optional<double> date = columns.records.Date(record);
  const std::optional<double> cost = SourceCell::Float(columns.cost, record);
  const std::optional<double> total = SourceCell::Float(columns.total, record);
  const std::optional<double> amount = SourceCell::Float(columns.amount, record);
  if (!date || !cost || !total || !amount) return std::nullopt;
  // Nullness is asked of the columns themselves: with SumT 500 and SumM null the opening must be
  // 0, not 500.
  const bool both = !columns.total.IsNull(record) && !columns.amount.IsNull(record);
  const Money money{record, *date, columns.records.Month(record), *cost, *total, *amount,
                    both ? *total - *amount : 0.0};
  const bool finite = std::isfinite(money.cost) && std::isfinite(money.total) && std::isfinite(money.amount) &&
                      std::isfinite(money.opening);
  return finite ? std::optional<Money>(money) : std::nullopt;
}

// The row of one object and month as the old tables imply it.
struct MonthRow {
  const Money* first;
  double costBegin, totalBegin, amount, costEnd, totalEnd;
  std::optional<double> costMove;  // ACost, NULL until the cost is moved
};

// The month's first record opens the row as it says, or where the row
// before closed when that differs; each later record of the month moves the
// close on to its own.
MonthRow RowOf(const Money* before, const Money* first, const Money* end) {
  // The row starts as the first record states it, and a movement is recomputed only when an end of
  // the row shifts. If the row before closed at cost 900 and this record says 1000, the row opens
  // at 900, closes at 1000 and moves by 100; had both said 1000, costMove would stay null.
  MonthRow row{first, first->cost, first->opening, first->amount, first->cost, first->total, std::nullopt};
  if (before != nullptr) {
    if (row.costBegin != before->cost) {
      row.costBegin = before->cost;
      row.costMove = row.costEnd - row.costBegin;
    }
    if (row.totalBegin != before->total) {
      row.totalBegin = before->total;
      row.amount = row.totalEnd - row.totalBegin;
    }
  }
  // Movements are measured from the row's opening, not from the record before. A first record with
  // SumT 130 and SumM 10 opens at 120; a later one with SumT 145 closes the row at 145 and makes
  // the amount 25.
  for (const Money* later = first + 1; later != end; ++later) {
    if (row.costEnd != later->cost) {
      row.costEnd = later->cost;
      row.costMove = row.costEnd - row.costBegin;
    }
    if (row.totalEnd != later->total) {
      row.totalEnd = later->total;
      row.amount = row.totalEnd - row.totalBegin;
    }
  }
  return row;
}

struct Totals {
  KopeckSum cost, total;
  int64_t objects = 0;
};

// Each object's last row of BF_S, by date, then key: its closing amounts.
Totals TableTotals(const LoadedTable& table) {
  const QorColumn& object = table["Obj_ID"];
  const QorColumn& date = table["Date_S"];
  const QorColumn& key = table["ID"];
  // The objects' keys as texts: the column's own, or their text forms
  // where it holds none.
  std::vector<QByteArray> forms;
  if (object.CellStorage() != QorColumn::Storage::Text)
    for (uint32_t row = 0; row < table.Rows(); ++row) forms.push_back(object.TextFormAt(row));
  // The map's keys are views into forms or into the column, so both must stay unchanged while it
  // is in use.
  QHash<QByteArrayView, uint32_t> last;
  for (uint32_t row = 0; row < table.Rows(); ++row) {
    // Null owners of a text column share the empty key and so count as one object.
    const QByteArrayView owner = !forms.empty() ? QByteArrayView(forms[row])
                                 : object.IsNull(row) ? QByteArrayView("", 0)
                                                      : object.TextAt(row);
    const auto at = last.find(owner);
    if (at == last.end()) {
      last.insert(owner, row);
      continue;
    }
    const int order = date.Compare(row, *at);
    // On equal dates the greater ID wins, which makes the choice independent of the order in which
    // the rows were read.
    if (order > 0 || (order == 0 && key.Compare(row, *at) > 0)) *at = row;
  }
  Totals totals;
  totals.objects = last.size();
  // The map gives its rows in no fixed order, which does not matter to sums kept in whole kopecks.
  for (const uint32_t row : last) {
    totals.cost.Add(SourceCell::Float(table["Cost_end"], row).value_or(0));
    totals.total.Add(SourceCell::Float(table["SumT_end"], row).value_or(0));
  }
  return totals;
}

std::optional<ReconcileClosing> ClosingOf(const Totals& totals) {
  const std::optional<int64_t> cost = totals.cost.Kopecks(), total = totals.total.Kopecks();
  if (!cost || !total) return std::nullopt;
  return ReconcileClosing{totals.objects, *cost, *total};
}

// BASFSUM's money, when every sum of it fits 64 bits.
std::optional<ReconcileCardMoney> CardFileMoney(const CardRecords& records, const Totals& taken,
                                                const LeftOutMoney& afterDisposal) {
  ReconcileCardMoney money;
  const std::optional<ReconcileClosing> closing = ClosingOf(taken);
  const std::optional<ReconcileLeftOut> orphans = records.Orphans().Figures();
  if (!closing || !orphans) return std::nullopt;
  money.taken = *closing;
  money.noObject = *orphans;
  // Only one kind of left-out record is reported: those of retired objects when the records skip
  // such objects, otherwise those dated after the disposal month. The other field keeps its
  // default.
  const LeftOutMoney& leftOut = records.SkipsRetired() ? records.Retired() : afterDisposal;
  const std::optional<ReconcileLeftOut> figures = leftOut.Figures();
  if (!figures) return std::nullopt;
  (records.SkipsRetired() ? money.disposedObjects : money.afterDisposal) = figures;
  return money;
}

}  // namespace

LoadedTable MonthlyBalances::Read(TqorEngine& engine) {
  return LoadedTable(engine, QStringLiteral("SELECT ID, Obj_ID, Date_S, Cost_begin, SumT_begin, SumM, Cost_end, "
                                            "SumT_end, ACost, rec_Lock FROM BF_S"));
}

MonthlyBalances::Checks MonthlyBalances::Compare(const LoadedTable& actual, int realDigits, const CardRecords& records,
                                                 const CheckTally::Explains& explains) {
  CheckTally tally(QStringLiteral("месячные сальдо BF_S: одна строка на объект и месяц записей BASFSUM, суммы на "
                                  "начало и конец, движение, все поля"),
                   explains);
  // The wants queued below must follow the order of this column list.
  TableMatch match(QStringLiteral("BF_S"), actual, actual.AllRows(), "ID", "Obj_ID",
                   {"Obj_ID", "Date_S", "Cost_begin", "SumT_begin", "SumM", "Cost_end", "SumT_end", "ACost", "rec_Lock"},
                   tally, realDigits);
  const QorColumn& keys = records.Sums()["UK"];
  const QorColumn& owners = records.Sums()["UC"];
  Totals old;
  LeftOutMoney afterDisposal;
  const MoneyColumns columns(records);
  std::vector<Money> taken;
  std::vector<Want> wants;
  for (const CardRecords::Object& object : records.Objects()) {
    taken.clear();
    const int64_t disposal = object.disposed ? CardRecords::MonthOf(*object.disposed) : 0;
    for (uint32_t i = object.first; i < object.end; ++i) {
      // Records of the disposal month itself are kept, only later months are left out. A record
      // without a readable date is not counted here; MoneyOf turns it down below.
      if (object.disposed && records.Date(i) && records.Month(i) > disposal) {
        afterDisposal.Add(SourceCell::Text(owners, i, match.Scratch()), SourceCell::Float(columns.cost, i),
                          SourceCell::Float(columns.total, i));
        continue;
      }
      const std::optional<Money> money = MoneyOf(columns, i);
      if (!money) continue;  // the record fails, and no row is made of it
      taken.push_back(*money);
    }
    // An object with no usable record yields no row and is not counted among the old objects; the
    // lines below also need a last element.
    if (taken.empty()) continue;
    ++old.objects;
    old.cost.Add(taken.back().cost);
    old.total.Add(taken.back().total);
    const Money* before = nullptr;
    // Only neighbouring records of equal month are joined, so an object's records must come in
    // month order. Months 5, 5, 7 give two rows, the second opening where the second record of
    // month 5 closed.
    for (const Money* first = taken.data(); first != taken.data() + taken.size();) {
      const Money* end = first + 1;
      while (end != taken.data() + taken.size() && end->month == first->month) ++end;
      const MonthRow row = RowOf(before, first, end);
      const std::optional<QByteArrayView> key = SourceCell::Text(keys, first->record, match.Scratch());
      const std::optional<QByteArrayView> owner = SourceCell::Text(owners, first->record, match.Scratch());
      // A run without a key or owner queues no row, but its close still becomes the opening of the
      // next run.
      if (key && owner) {
        wants = {Want::Text(*owner),        Want::Instant(first->date), Want::Real(row.costBegin),
                 Want::Real(row.totalBegin), Want::Real(row.amount),     Want::Real(row.costEnd),
                 Want::Real(row.totalEnd),   row.costMove ? Want::Real(*row.costMove) : Want::Null(),
                 Want::Text("1")};
        match.Queue(*key, *owner, wants);
      }
      // The run's last record stands for the row's close, since RowOf ends on that record's cost
      // and total.
      before = end - 1;
      first = end;
    }
  }
  match.Finish();
  const Totals now = TableTotals(actual);
  // Both sides are rounded to kopecks amount by amount before adding, so the comparison can be
  // exact.
  const bool equal = now.cost == old.cost && now.total == old.total;
  // The totals count as a single item, which either holds or fails.
  ReconcileCheck totals{QStringLiteral("итоги на конец по всем объектам: BalCost %1, Cost_end %2; SumT %3, SumT_end %4")
                            .arg(old.cost.Shown(), now.cost.Shown(), old.total.Shown(), now.total.Shown()),
                        equal ? 1 : 0, equal ? 0 : 1, {}, QString()};
  return {tally.Result(), totals, ClosingOf(now), CardFileMoney(records, old, afterDisposal)};
}
