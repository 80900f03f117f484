#pragma once

#include <QString>

class TqorTable;
struct SqlBuilder;

// The dataset manager: opens, saves and closes table components. It keeps no
// state; every operation accepts a null table.
class T_DSManager {
 public:
  bool IsActive(const TqorTable* table) const;
  void SetSQL(TqorTable* table, const QString& sql, const QString& indexFieldNames) const;
  bool Open(TqorTable* table) const;
  void Close(TqorTable* table) const;
  bool Apply(TqorTable* table) const;
  // Builds the query, assigns it with the index field names and opens the
  // table; shows a message box and gives false on failure.
  // A load the user stopped (TqorErrorKind::Stopped) gives false too, with
  // no box and no reason kept: it did not fail.
  bool OpenQuery(TqorTable* table, const QString& indexFieldNames, const SqlBuilder& builder) const;

 private:
  enum class Opened { Yes, No, Stopped };
  static Opened OpenTable(TqorTable* table);
};
