#include "transfer/TargetKeys.h"

#include "data/qor/TqorEngine.h"
#include "data/qor/TqorError.h"
#include "transfer/StepSchema.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using Target = std::pair<QString, QStringList>;

// The new tables of the chosen runs, in the order their steps run, each with
// the key its rows are told apart by: a table written book by book, by its
// book and its key.
std::vector<Target> TargetsOf(bool reference, bool cardFile) {
  std::vector<Target> targets;
  for (const StepSchema& step : StepSchemas()) {
    if (!(step.run == TransferRun::Reference ? reference : cardFile)) continue;
    const bool listed = std::any_of(targets.begin(), targets.end(),
                                    [&](const Target& target) { return target.first == step.target; });
    if (listed) continue;
    targets.emplace_back(step.target, step.bookColumn.isEmpty() ? QStringList{step.key}
                                                                : QStringList{step.bookColumn, step.key});
  }
  return targets;
}

}  // namespace

QStringList TargetTablesOf(bool reference, bool cardFile) {
  QStringList tables;
  for (const auto& target : TargetsOf(reference, cardFile)) tables << target.first;
  return tables;
}

QStringList TargetKeyProblems(TqorEngine& engine, bool reference, bool cardFile) {
  QStringList problems;
  for (const auto& [table, key] : TargetsOf(reference, cardFile)) {
    // The try stands inside the loop, so an engine error on one table becomes a problem line and
    // the remaining tables are still checked.
    try {
      // A missing table fails its own transfer, which says so.
      if (engine.KeyIsUnique(table, key) == std::optional<bool>(false))
        problems << QStringLiteral("в таблице %1 нет первичного ключа или уникального индекса по %2: строки с "
                                   "одинаковым ключом не были бы замечены")
                        .arg(table, key.join(QStringLiteral(", ")));
    } catch (const TqorError& error) {
      problems << error.Message();
    }
  }
  return problems;
}
