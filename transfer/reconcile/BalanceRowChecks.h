#pragma once

#include "transfer/reconcile/CheckGroup.h"

class ReconcileSql;

// The rows of BF_S, each object's by date, then key: every row opens with
// the cost and total the row before it closed with (to the kopeck), and no
// two rows of an object fall in one month.
class BalanceRowChecks {
 public:
  static CheckGroup ChainedMonths(const ReconcileSql& sql);
};
