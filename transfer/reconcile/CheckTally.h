#pragma once

#include "transfer/reconcile/ReconcileResult.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>

// The items of one check as they are met: how many hold, how many not, the
// first failures told in full, and whether every failure belongs to an
// object whose records the run reported as failed.
class CheckTally {
 public:
  // Whether a failure of the object is explained by the run's failed records.
  using Explains = std::function<bool(QByteArrayView object)>;

  CheckTally(QString name, Explains explains);

  void Holds() { ++holds_; }
  // A failing item of the object; told is called only for the first ones.
  void Fails(QByteArrayView object, const std::function<QString()>& told);

  // The check, with the note when every failure is explained.
  ReconcileCheck Result() const;

 private:
  QString name_;
  Explains explains_;
  int64_t holds_ = 0;
  int64_t fails_ = 0;
  int64_t unexplained_ = 0;
  QStringList findings_;
};
