#pragma once

#include "transfer/reconcile/CheckTally.h"
#include "transfer/reconcile/LoadedTable.h"
#include "transfer/reconcile/ReconcileResult.h"

class CardRecords;
class TqorEngine;

// The balance history, derived from each object's card records up to its
// disposal month: one row per object and month, keyed by the month's first
// record and dated by it, closing with the month's last record's cost and
// total. Its first row opens as the card record says (cost as at its close,
// total less the month's amount); every later row opens where the row before
// it closed, and its movements (ACost, SumM) are what lies between where it
// opens and where it closes, as far as the opening or closing was moved from
// what the first record of the month says. Every column of every row is
// compared, and so are the totals over all objects at their close, in whole
// kopecks.
class MonthlyBalances {
 public:
  struct Checks {
    ReconcileCheck rows;
    ReconcileCheck totals;
    std::optional<ReconcileClosing> closing;  // BF_S's side of the totals
    std::optional<ReconcileCardMoney> cardFile;  // BASFSUM's side, and what is left out
  };
  // BF_S as the comparison reads it.
  static LoadedTable Read(TqorEngine& engine);
  // realDigits: the digits the engine gives back of a stored double.
  static Checks Compare(const LoadedTable& actual, int realDigits, const CardRecords& records,
                        const CheckTally::Explains& explains);
};
