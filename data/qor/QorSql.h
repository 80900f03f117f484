#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

// What every engine needs of SQL text: quoting identifiers, telling that a
// text the program built holds one statement only, and finding a name in
// the names a database reports.
namespace QorSql {

// The identifier between two quote characters, every quote character
// inside doubled, whatever the name looks like (already quoted, with dots,
// semicolons, blanks or any script). This is the only way the program puts
// a table, schema or column name into a statement.
QString QuoteIdentifier(const QString& name, QChar quote = QLatin1Char('"'));

// The quoted names of the given columns, joined by ", ".
QString JoinColumns(const std::vector<QString>& quoted, const std::vector<int>& columns);

// Whether sql holds exactly one statement: no semicolon outside quoted
// identifiers, string literals and comments, except trailing ones.
bool HoldsOneStatement(QStringView sql);

// The one name in names equal to name, else the one equal ignoring case;
// none when there is neither, or several of the second kind.
std::optional<qsizetype> MatchName(const QStringList& names, const QString& name);

}  // namespace QorSql
