#pragma once

#include "transfer/reconcile/KopeckSum.h"
#include "transfer/reconcile/ReconcileResult.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>

#include <cstdint>
#include <optional>

// Card records of one kind that the balance transfer leaves out, added up
// as they are met: how many, of how many objects, and what their BalCost
// and SumT come to in whole kopecks, each amount rounded to the kopeck.
class LeftOutMoney {
 public:
  // A record of the object with this key (none when its key is null: it
  // counts as a record, of no object). An amount that cannot be read adds
  // nothing, as a null does.
  void Add(std::optional<QByteArrayView> object, std::optional<double> cost, std::optional<double> total);
  // None when a sum does not fit 64 bits.
  std::optional<ReconcileLeftOut> Figures() const;

 private:
  int64_t records_ = 0;
  QSet<QByteArray> objects_;
  QByteArray lastObject_;  // a record's object is mostly that of the record before
  KopeckSum cost_, total_;
};
