/*
 * Keeps running counts as items arrive; Result only reads them, so it can be taken at any point.
 */
#include "transfer/reconcile/CheckTally.h"

namespace {

const QString kRecordsFailed = QStringLiteral("часть записей не перенесена из-за ошибок, показанных в протоколе");

}  // namespace

CheckTally::CheckTally(QString name, Explains explains) : name_(std::move(name)), explains_(std::move(explains)) {}

void CheckTally::Fails(QByteArrayView object, const std::function<QString()>& told) {
  ++fails_;
  // An empty explains_ leaves every failure unexplained, which rules out the note.
  if (!explains_ || !explains_(object)) ++unexplained_;
  if (findings_.size() < kFirstFindings) findings_ << told();
}

ReconcileCheck CheckTally::Result() const {
  ReconcileCheck check{name_, holds_, fails_, findings_, QString()};
  // With no failures unexplained_ is 0 too, so fails_ must be tested as well.
  if (fails_ > 0 && unexplained_ == 0) check.note = kRecordsFailed;
  return check;
}
