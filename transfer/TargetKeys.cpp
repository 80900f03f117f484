/*
 * Keeps one list of target tables with their keys and serves both functions from it, so the tables
 * that are checked and the tables that are named cannot drift apart.
 */
#include "transfer/TargetKeys.h"

#include "data/qor/TqorEngine.h"
#include "data/qor/TqorError.h"

#include <utility>
#include <vector>

namespace {

using Target = std::pair<QString, QStringList>;

// The order matters, since TargetTablesOf passes it on: reference tables first, then the card
// file's. With neither run chosen the list is empty, and so are both results.
std::vector<Target> TargetsOf(bool reference, bool cardFile) {
  const QStringList id{QStringLiteral("ID")};
  std::vector<Target> targets;
  if (reference) {
    targets.emplace_back(QStringLiteral("BF_O"), id);
    targets.emplace_back(QStringLiteral("BF_Norm"), QStringList{QStringLiteral("book_ID"), QStringLiteral("ID")});
  }
  if (cardFile)
    for (const char* table : {"BF_W", "BF_H", "BF_S"}) targets.emplace_back(QString::fromLatin1(table), id);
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
