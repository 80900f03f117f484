#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

inline constexpr int kFirstFindings = 5;

// One check of the reconciliation: what it compares, for how many items it
// holds and for how many not, and the first of those that do not, each with
// its key and what differs ("BF_S U1 K5: Cost_end 1 200,00 ≠ 1 150,00", the
// table's value first, then the value the old tables imply).
struct ReconcileCheck {
  QString name;            // what is compared, in Russian
  int64_t holds = 0;       // items for which it holds
  int64_t fails = 0;       // items for which it does not
  QStringList findings;    // up to kFirstFindings failing items, told
  QString note;            // why the failures are expected, else empty
  bool Holds() const { return fails == 0; }
};

// BF_S's money at its close as the totals check added it up: over each
// object's last row (by date as an instant, then key), Cost_end and SumT_end
// in whole kopecks, each rounded to the kopeck.
struct ReconcileClosing {
  int64_t objects = 0;
  int64_t costKopecks = 0;
  int64_t sumTKopecks = 0;
};

// Card records of one kind the balance transfer leaves out: how many, of
// how many objects, and their BalCost and SumT in whole kopecks.
struct ReconcileLeftOut {
  int64_t records = 0;
  int64_t objects = 0;
  int64_t costKopecks = 0;
  int64_t sumTKopecks = 0;
};

// BASFSUM's money as the reconciliation read it: each object's last record
// among those the balance transfer takes, BalCost and SumT added up as the
// closing is; and the records it leaves out, by reason.
struct ReconcileCardMoney {
  ReconcileClosing taken;
  ReconcileLeftOut noObject;                         // records of objects BASFUND does not hold
  std::optional<ReconcileLeftOut> afterDisposal;     // after the disposal month, with disposed objects moved
  std::optional<ReconcileLeftOut> disposedObjects;   // every record of a disposed object left out
};

// What the reconciliation of the old and the new tables found.
struct ReconcileResult {
  std::vector<ReconcileCheck> checks;
  // BF_S's closing money, when the card file was compared and its sums fit
  // 64 bits; the report takes it instead of adding it up again.
  std::optional<ReconcileClosing> balancesClosing;
  // BASFSUM's side, when the card file was compared and its sums fit 64
  // bits; the report takes it instead of reading it again.
  std::optional<ReconcileCardMoney> cardFileMoney;
  QString problem;  // set when the reconciliation could not run at all (a table missing...)
  double seconds = 0;  // how long it took
  // No problem and every check holds.
  bool AllHold() const;
  // The failing items of all checks.
  int64_t FailingItems() const;
  // The checks as an aligned text table, header first; a problem as a last line.
  QStringList TableLines() const;
  // The headers of the table's columns, the same wherever it is shown.
  static QStringList Headers();
};
