#pragma once

#include <QString>

// A query-building callback: a function and an opaque user pointer. Called
// with the pointer and a text to fill; true means the text now holds the query.
struct SqlBuilder {
  using Function = bool (*)(void* user, QString& sql);

  Function function = nullptr;
  void* user = nullptr;

  bool operator()(QString& sql) const { return function != nullptr && function(user, sql); }
};

// The plain whole-table query "SELECT * FROM " + table. An empty table name
// gives false and leaves sql as it was. The user pointer is ignored.
bool SelectAllFrom(void* user, const QString& table, QString& sql);
