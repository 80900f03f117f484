/*
 * Hands a form's table operations on to the one dataset manager the form owns, so opening, saving
 * and closing follow that manager's rules. DS_Open takes a query builder and a message teller,
 * while DS_SetSQL takes ready SQL and returns nothing.
 */
#include "data/T1.h"


TForm_Template1::TForm_Template1(QWidget* parent) : QWidget(parent) {
  setGeometry(192, 107, 544, 375);
  setWindowTitle(QStringLiteral("Form_Template1"));
}

bool TForm_Template1::DS_Open(TqorTable* table, const QString& indexFieldNames,
                              const SqlBuilder& builder, const MessageTeller& tell) {
  return dsManager_.OpenQuery(table, indexFieldNames, builder, tell);
}

void TForm_Template1::DS_SetSQL(TqorTable* table, const QString& sql,
                                const QString& indexFieldNames) {
  dsManager_.SetSQL(table, sql, indexFieldNames);
}

bool TForm_Template1::DS_Activate(TqorTable* table) { return dsManager_.Open(table); }

bool TForm_Template1::DS_Apply(TqorTable* table) { return dsManager_.Apply(table); }

void TForm_Template1::DS_Close(TqorTable* table) { dsManager_.Close(table); }
