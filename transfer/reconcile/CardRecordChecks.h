#pragma once

#include "transfer/reconcile/CheckGroup.h"

class ReconcileSql;

// The card records the card-file transfers take, each object's in the
// order the table components walk them (by date, then by record key): a
// record before the disposal month that changes the object's inventory
// number, department, person or account starts a period of BF_W, one that
// changes its norm a period of BF_H (an object's first record changes
// everything); each of these periods must be in its table, keyed by the
// record, from the record's date, with the record's values.
//
// The sum is how many months with records the objects have, the rows BF_S
// must hold.
class CardRecordChecks {
 public:
  static CheckGroup EveryChangeStartsPeriod(const ReconcileSql& sql);
};
