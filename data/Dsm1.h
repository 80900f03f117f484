#pragma once

#include <QString>

class TqorTable;

// The dataset manager: opens, saves and closes table components. It keeps no
// state; every operation accepts a null table.
class T_DSManager {
 public:
  bool IsActive(const TqorTable* table) const;
  void SetSQL(TqorTable* table, const QString& sql, const QString& indexFieldNames) const;
  bool Open(TqorTable* table) const;
  void Close(TqorTable* table) const;
  bool Apply(TqorTable* table) const;
};
