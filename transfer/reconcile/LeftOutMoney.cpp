/*
 * Counts records, their distinct objects and two sums in kopecks, and gives the figures only when
 * both sums fit.
 */
#include "transfer/reconcile/LeftOutMoney.h"

void LeftOutMoney::Add(std::optional<QByteArrayView> object, std::optional<double> cost,
                       std::optional<double> total) {
  ++records_;
  // The set is asked first because lastObject_ starts out empty and would equal an empty key.
  if (object && (objects_.isEmpty() || *object != lastObject_)) {
    lastObject_ = object->toByteArray();
    objects_.insert(lastObject_);
  }
  cost_.Add(cost.value_or(0));
  total_.Add(total.value_or(0));
}

std::optional<ReconcileLeftOut> LeftOutMoney::Figures() const {
  const std::optional<int64_t> cost = cost_.Kopecks(), total = total_.Kopecks();
  if (!cost || !total) return std::nullopt;
  return ReconcileLeftOut{records_, static_cast<int64_t>(objects_.size()), *cost, *total};
}
