/*
 * Turns a command's outcome into indented JSON bytes. The run report supplies the root object, and
 * the outcome's other parts are added as further top-level keys. An absent path, problem or note
 * is written as null, so its key is still there for a reader to find.
 */
#include "transfer/OutcomeJson.h"

#include "transfer/ExecuteCommand.h"
#include "transfer/reconcile/ReconcileResult.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Serves the reconciliation's problem text as well as paths: either one, when empty, becomes null
// instead of "".
QJsonValue PathOrNull(const QString& path) { return path.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(path); }

// A reconciliation that never ran (the command stopped before its runs) is
// null; one that could not run has its problem and no checks.
QJsonValue ReconciliationObject(const CommandOutcome& outcome) {
  const ReconcileResult& result = outcome.reconciliation;
  if (result.checks.empty() && result.problem.isEmpty()) return QJsonValue(QJsonValue::Null);
  QJsonArray checks;
  // The casts to qint64 pick QJsonValue's 64-bit integer constructor, so the counts are written as
  // numbers.
  for (const ReconcileCheck& check : result.checks)
    checks.append(QJsonObject{{QStringLiteral("check"), check.name},
                              {QStringLiteral("holds"), static_cast<qint64>(check.holds)},
                              {QStringLiteral("fails"), static_cast<qint64>(check.fails)},
                              {QStringLiteral("firstFailures"), QJsonArray::fromStringList(check.findings)},
                              {QStringLiteral("note"), check.note.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                             : QJsonValue(check.note)}});
  return QJsonObject{{QStringLiteral("allHold"), result.AllHold()},
                     {QStringLiteral("failingItems"), static_cast<qint64>(result.FailingItems())},
                     {QStringLiteral("problem"), PathOrNull(result.problem)},
                     {QStringLiteral("seconds"), result.seconds},
                     {QStringLiteral("checks"), checks}};
}

}  // namespace

QByteArray OutcomeJson(const CommandOutcome& outcome, const QString& version) {
  // QJsonObject::insert replaces the value of a key already there, so a key added below must
  // differ from the report's own top-level keys, or it would overwrite that part of the report.
  QJsonObject root = outcome.report.JsonObject();
  root.insert(QStringLiteral("database"), PathOrNull(outcome.database));
  root.insert(QStringLiteral("version"), version);
  root.insert(QStringLiteral("reconciliation"), ReconciliationObject(outcome));
  root.insert(QStringLiteral("backup"), PathOrNull(outcome.backup));
  root.insert(QStringLiteral("protocol"), PathOrNull(outcome.protocolFile));
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
