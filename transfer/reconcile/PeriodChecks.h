#pragma once

#include "transfer/reconcile/CheckGroup.h"

#include <QString>

class ReconcileSql;

// The periods of a history table (BF_W or BF_H), each object's by their
// beginning, then key: every period ends where the next begins, and the
// latest ends at the object's disposal (BASFUND.DDOut) or stays open; it
// stays open for every object when disposed objects were left out.
class PeriodChecks {
 public:
  static CheckGroup FollowEachOther(const ReconcileSql& sql, const QString& table);
};
