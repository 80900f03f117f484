#pragma once

#include "transfer/reconcile/CheckGroup.h"

class ReconcileSql;

// The object register: every object the transfer takes from BASFUND is in
// BF_O, and BF_O holds no object that did not come from there.
class ObjectChecks {
 public:
  static CheckGroup EveryObjectMoved(const ReconcileSql& sql);
  static CheckGroup NothingElse(const ReconcileSql& sql);
};
