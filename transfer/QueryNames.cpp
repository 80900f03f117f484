#include "transfer/QueryNames.h"

#include <QHash>

#include <algorithm>

namespace {

struct Token {
  enum class Kind { Name, QuotedName, Other } kind;
  QString text;
};

bool IsNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool IsNamePart(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

// The end of a text quoted by the character at start: after its lone closing
// quote, a doubled one standing for itself; the end of sql when unclosed.
qsizetype QuotedEnd(const QString& sql, qsizetype start) {
  const QChar quote = sql[start];
  for (qsizetype i = start + 1; i < sql.size(); ++i) {
    if (sql[i] != quote) continue;
    if (i + 1 < sql.size() && sql[i + 1] == quote) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return sql.size();
}

// The end of a comment that starts at start, or start when none does.
qsizetype CommentEnd(const QString& sql, qsizetype start) {
  const QStringView rest = QStringView(sql).mid(start);
  if (rest.startsWith(QLatin1String("--"))) {
    const qsizetype end = sql.indexOf(QLatin1Char('\n'), start);
    return end < 0 ? sql.size() : end;
  }
  if (rest.startsWith(QLatin1String("/*"))) {
    const qsizetype end = sql.indexOf(QLatin1String("*/"), start + 2);
    return end < 0 ? sql.size() : end + 2;
  }
  return start;
}

// Names, quoted names and single other characters; blanks, comments,
// quoted texts and numbers are left out.
std::vector<Token> Tokens(const QString& sql) {
  std::vector<Token> tokens;
  qsizetype i = 0;
  while (i < sql.size()) {
    const QChar c = sql[i];
    if (const qsizetype end = CommentEnd(sql, i); end != i) {
      i = end;
    } else if (c == QLatin1Char('\'')) {
      i = QuotedEnd(sql, i);
    } else if (c == QLatin1Char('"')) {
      const qsizetype closed = QuotedEnd(sql, i);
      QString name = sql.mid(i + 1, closed - i - 2);
      tokens.push_back({Token::Kind::QuotedName, name.replace(QStringLiteral("\"\""), QStringLiteral("\""))});
      i = closed;
    } else if (IsNameStart(c) || c.isDigit()) {
      const qsizetype start = i;
      while (i < sql.size() && IsNamePart(sql[i])) ++i;
      if (IsNameStart(c)) tokens.push_back({Token::Kind::Name, sql.mid(start, i - start)});
    } else {
      if (!c.isSpace()) tokens.push_back({Token::Kind::Other, QString(c)});
      ++i;
    }
  }
  return tokens;
}

bool IsWord(const Token& token, const char* word) {
  return token.kind == Token::Kind::Name && token.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool IsName(const Token& token) { return token.kind != Token::Kind::Other; }

// Words that may follow a table in FROM or JOIN and are no alias.
bool IsClauseWord(const Token& token) {
  static const char* const words[] = {"AS",    "ON",     "USING", "INNER", "LEFT",  "RIGHT", "FULL",  "CROSS",
                                      "OUTER", "JOIN",   "NATURAL", "WHERE", "GROUP", "ORDER", "HAVING",
                                      "UNION", "LIMIT",  "SELECT"};
  return std::any_of(std::begin(words), std::end(words), [&](const char* word) { return IsWord(token, word); });
}

class NameCollector {
 public:
  explicit NameCollector(const QString& sql) : tokens_(Tokens(sql)) {}

  QueryNames Collect() {
    for (size_t i = 0; i < tokens_.size(); ++i)
      if (IsWord(tokens_[i], "FROM") || IsWord(tokens_[i], "JOIN")) i = TakeTable(i + 1);
    for (size_t i = 0; i + 2 < tokens_.size(); ++i)
      if (IsName(tokens_[i]) && tokens_[i + 1].text == QLatin1String(".") && IsName(tokens_[i + 2]) &&
          tokens_[i + 1].kind == Token::Kind::Other)
        TakeColumn(tokens_[i].text, tokens_[i + 2].text);
    return names_;
  }

 private:
  // The table that starts at the given token (after any opening
  // parentheses) and its alias; gives the last token taken.
  size_t TakeTable(size_t i) {
    while (i < tokens_.size() && tokens_[i].text == QLatin1String("(") && tokens_[i].kind == Token::Kind::Other) ++i;
    if (i >= tokens_.size() || !IsName(tokens_[i]) || IsClauseWord(tokens_[i])) return i;
    const QString table = tokens_[i].text;
    if (!names_.tables.contains(table)) names_.tables << table;
    aliases_.insert(table.toLower(), table);
    size_t next = i + 1;
    if (next < tokens_.size() && IsWord(tokens_[next], "AS")) ++next;
    if (next < tokens_.size() && IsName(tokens_[next]) && !IsClauseWord(tokens_[next])) {
      aliases_.insert(tokens_[next].text.toLower(), table);
      return next;
    }
    return i;
  }

  void TakeColumn(const QString& qualifier, const QString& column) {
    const auto table = aliases_.constFind(qualifier.toLower());
    if (table == aliases_.constEnd()) return;
    const std::pair<QString, QString> named{*table, column};
    if (std::find(names_.columns.begin(), names_.columns.end(), named) == names_.columns.end())
      names_.columns.push_back(named);
  }

  std::vector<Token> tokens_;
  QHash<QString, QString> aliases_;  // by alias or table name in lower case
  QueryNames names_;
};

}  // namespace

QueryNames NamesInQuery(const QString& sql) { return NameCollector(sql).Collect(); }
