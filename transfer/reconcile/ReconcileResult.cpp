/*
 * Sums up the checks of a reconciliation and lays them out as lines of text. LineOf turns each
 * check into four strings, and TableLines measures them all before padding any, so that the
 * columns line up.
 */
#include "transfer/reconcile/ReconcileResult.h"

#include <algorithm>

namespace {

const QString kCheckHeader = QStringLiteral("Проверка");
const QString kHoldsHeader = QStringLiteral("Верно");
const QString kFailsHeader = QStringLiteral("Неверно");
const QString kKeysHeader = QStringLiteral("Первые расхождения (в таблице ≠ по старым таблицам)");

// The cells of one line: the check, its two counts, its keys and note.
struct Line {
  QString name, holds, fails, rest;
};

Line LineOf(const ReconcileCheck& check) {
  QString rest = check.findings.join(QStringLiteral("; "));
  // The note follows the findings in brackets, set off by two spaces only when there are findings.
  if (!check.note.isEmpty()) rest += (rest.isEmpty() ? QString() : QStringLiteral("  ")) + "(" + check.note + ")";
  return {check.name, QString::number(check.holds), QString::number(check.fails), rest};
}

}  // namespace

bool ReconcileResult::AllHold() const {
  // With no problem and no checks at all this is true.
  return problem.isEmpty() && std::all_of(checks.begin(), checks.end(), [](const ReconcileCheck& c) { return c.Holds(); });
}

int64_t ReconcileResult::FailingItems() const {
  int64_t items = 0;
  for (const ReconcileCheck& check : checks) items += check.fails;
  return items;
}

QStringList ReconcileResult::Headers() { return {kCheckHeader, kHoldsHeader, kFailsHeader, kKeysHeader}; }

QStringList ReconcileResult::TableLines() const {
  // The headers are a line like the others, so a column is never narrower than its title.
  std::vector<Line> lines{{kCheckHeader, kHoldsHeader, kFailsHeader, kKeysHeader}};
  for (const ReconcileCheck& check : checks) lines.push_back(LineOf(check));
  qsizetype nameWidth = 0, holdsWidth = 0, failsWidth = 0;
  for (const Line& line : lines) {
    nameWidth = std::max(nameWidth, line.name.size());
    holdsWidth = std::max(holdsWidth, line.holds.size());
    failsWidth = std::max(failsWidth, line.fails.size());
  }
  QStringList table;
  for (const Line& line : lines) {
    QString text = line.name.leftJustified(nameWidth) + "  " + line.holds.rightJustified(holdsWidth) + "  " +
                   line.fails.rightJustified(failsWidth);
    // The last column is not padded, and a check without findings or note ends at its counts.
    if (!line.rest.isEmpty()) text += "  " + line.rest;
    table << text;
  }
  // Added after the widths are settled, so a long message does not stretch the columns.
  if (!problem.isEmpty()) table << QStringLiteral("Сверка не выполнена: ") + problem;
  return table;
}
