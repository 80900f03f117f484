#include "transfer/OutcomeSentence.h"

#include "transfer/ExecuteCommand.h"
#include "transfer/RussianCount.h"
#include "transfer/reconcile/ReconcileSummary.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace {

// What the command did with its rows, as the sentence starts.
QString Opening(const CommandOutcome& outcome) {
  const RunReport& report = outcome.report;
  if (report.mode == RunReport::Mode::DryRun) return QStringLiteral("Проверка без записи, изменения отменены: перенеслось бы ");
  if (outcome.stopped) return report.kept ? QStringLiteral("Перенос прерван, сохранено: ")
                                          : QStringLiteral("Перенос прерван, изменения отменены: было перенесено ");
  if (!report.kept) return QStringLiteral("Перенос отменен, в базе данных ничего не изменено: было перенесено ");
  return QStringLiteral("Перенесено: ");
}

// "BF_O 200, BF_Norm 187, BF_S 10 642 строки": the noun agrees with the last
// number, as it does in speech; a table's name and its number (like the
// time and its unit) are not parted at the end of a line.
QString Moved(const RunReport& report) {
  const QLocale russian(QLocale::Russian);
  QStringList tables;
  for (const TableReport& table : report.tables)
    tables << table.table + QChar(0x00A0) + russian.toString(static_cast<qulonglong>(table.added));
  const uint64_t last = report.tables.empty() ? 0 : report.tables.back().added;
  if (tables.isEmpty()) return RussianCount(0, kRowsNoun);
  return tables.join(QStringLiteral(", ")) + QLatin1Char(' ') + RussianPlural(last, kRowsNoun);
}

QString Verdict(const ReconcileResult& result) {
  if (result.checks.empty() && result.problem.isEmpty()) return QString();
  QString text = ReconcileSummary::Of(result).text;
  if (!text.isEmpty()) text[0] = text[0].toLower();
  return QStringLiteral("; ") + text;
}

}  // namespace

QString OutcomeSentence(const CommandOutcome& outcome) {
  const RunReport& report = outcome.report;
  if (!outcome.ran || !report.ran) return QString();
  const QString seconds = QLocale(QLocale::Russian).toString(std::max(report.OwnSeconds(), 0.0), 'f', 1);
  QString sentence = Opening(outcome) + Moved(report) + QStringLiteral(" за\u00A0%1\u00A0с").arg(seconds) +
                     Verdict(outcome.reconciliation);
  if (outcome.error != teNoError && !outcome.stopped)
    sentence += QStringLiteral("; с ошибкой: ") + TransferErrorText(outcome.error);
  return sentence;
}
