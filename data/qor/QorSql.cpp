/*
 * Builds and examines SQL text by plain character work, keeping no state between calls.
 * QuoteIdentifier makes the names that JoinColumns expects in its list. HoldsOneStatement walks
 * the text once, skipping quoted parts and comments.
 */
#include "data/qor/QorSql.h"

namespace QorSql {

QString QuoteIdentifier(const QString& name, QChar quote) {
  QString quoted = name;
  // The name a"b becomes "a""b".
  quoted.replace(quote, QString(2, quote));
  return quote + quoted + quote;
}

QString JoinColumns(const std::vector<QString>& quoted, const std::vector<int>& columns) {
  QStringList names;
  // The numbers index quoted directly and must lie within it; no columns give an empty string.
  for (const int column : columns) names << quoted[static_cast<size_t>(column)];
  return names.join(QStringLiteral(", "));
}

bool HoldsOneStatement(QStringView sql) {
  bool ended = false;  // a semicolon was seen outside quotes and comments
  for (qsizetype i = 0; i < sql.size(); ++i) {
    const QChar c = sql[i];
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
      // A quoted text ends at the next lone quote of its kind; a doubled one
      // stands for itself.
      for (++i; i < sql.size(); ++i) {
        if (sql[i] != c) continue;
        if (i + 1 < sql.size() && sql[i + 1] == c) {
          ++i;
          continue;
        }
        break;
      }
      if (i >= sql.size()) return false;  // never closed
      if (ended) return false;
    } else if (c == QLatin1Char('-') && i + 1 < sql.size() && sql[i + 1] == QLatin1Char('-')) {
      while (i < sql.size() && sql[i] != QLatin1Char('\n')) ++i;
    } else if (c == QLatin1Char('/') && i + 1 < sql.size() && sql[i + 1] == QLatin1Char('*')) {
      const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
      if (end < 0) return false;
      // Now at the closing slash, which the loop's own step passes.
      i = end + 1;
    } else if (c == QLatin1Char(';')) {
      ended = true;
    } else if (ended && !c.isSpace()) {
      return false;
    }
  }
  return true;
}

std::optional<qsizetype> MatchName(const QStringList& names, const QString& name) {
  std::optional<qsizetype> found;
  int folded = 0;
  for (qsizetype i = 0; i < names.size(); ++i) {
    // An exact match wins even after folded ones: among "id" and "ID", "ID" gives 1, while "Id"
    // fits both and gives none.
    if (names[i] == name) return i;
    if (names[i].compare(name, Qt::CaseInsensitive) == 0) {
      found = i;
      ++folded;
    }
  }
  return folded == 1 ? found : std::nullopt;
}

}  // namespace QorSql
