#pragma once

#include "transfer/reconcile/CheckGroup.h"

#include <QStringList>

// The rows the tables hold: one sum per table, in their order.
class TableCounts {
 public:
  static CheckGroup RowsOf(const QStringList& tables);
};
