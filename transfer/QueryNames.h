#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// The tables a source query reads and the columns it names through them,
// found in its text. Tables are those after FROM and JOIN, each with the
// alias that may follow it (with or without AS); a column counts when a
// table or an alias stands before it ("B.OwnNum"), and then belongs to that
// table. That is the form of every source query of the transfers; names in
// any other place (result names after AS, unqualified columns) are not
// taken, nor names inside quoted texts and comments.
struct QueryNames {
  QStringList tables;                                 // as the query spells them, each once
  std::vector<std::pair<QString, QString>> columns;  // table and column, each pair once
};

QueryNames NamesInQuery(const QString& sql);
