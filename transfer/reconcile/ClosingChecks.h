#pragma once

#include "transfer/reconcile/CheckGroup.h"

class ReconcileSql;

// Each object's money at its end: the last row of BF_S (by date, then key)
// closes with the cost and total of the object's last card record the
// transfer takes, a null as 0, to the kopeck. The sums are the totals over
// all objects of both sides: BalCost, Cost_end, SumT, SumT_end.
class ClosingChecks {
 public:
  static CheckGroup LastRowClosesAsCard(const ReconcileSql& sql);
};
