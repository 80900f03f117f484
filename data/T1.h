#pragma once

#include "data/Dsm1.h"
#include "data/SqlBuilder.h"

#include <QWidget>

class TqorTable;

// The base form of the program's windows: opening a table through a query
// builder, saving and closing it, with the failure messages shown here.
class TForm_Template1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm_Template1(QWidget* parent = nullptr);

  // Builds the query, assigns it with the index field names and opens the
  // table; tells the failure's box and gives false on failure.
  bool DS_Open(TqorTable* table, const QString& indexFieldNames, const SqlBuilder& builder,
               const MessageTeller& tell);
  void DS_SetSQL(TqorTable* table, const QString& sql, const QString& indexFieldNames);
  bool DS_Activate(TqorTable* table);
  bool DS_Apply(TqorTable* table);
  void DS_Close(TqorTable* table);

 private:
  T_DSManager dsManager_;
};
