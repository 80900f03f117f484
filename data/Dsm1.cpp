#include "data/Dsm1.h"

#include "data/MessageBox.h"
#include "data/SqlBuilder.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorTable.h"

#include <QString>

#include <exception>

namespace {

// The failure becomes a false result here; its reason stays with the
// connection, for whoever tells the user afterwards.
void NoteFailure(const std::exception& error, const QString& doing) {
  if (qorDB != nullptr) qorDB->NoteFailure(error, doing);
}

// The table a component stores into, or its query's text, for messages.
QString NameOf(const TqorTable& table) {
  if (!table.UpdateTableName().isEmpty()) return QStringLiteral("таблицы ") + table.UpdateTableName();
  return QStringLiteral("запроса ") + table.SQL().join(QLatin1Char(' ')).simplified().left(60);
}

}  // namespace

bool T_DSManager::IsActive(const TqorTable* table) const {
  return table != nullptr && table->Active();
}

void T_DSManager::SetSQL(TqorTable* table, const QString& sql,
                         const QString& indexFieldNames) const {
  if (table == nullptr) return;
  Close(table);
  table->SetIndexFieldNames(indexFieldNames);
  table->SetSQL(sql);
}

bool T_DSManager::Open(TqorTable* table) const {
  if (table == nullptr) return false;
  try {
    table->Open();
    return true;
  } catch (const std::exception& error) {
    NoteFailure(error, QStringLiteral("загрузки данных ") + NameOf(*table));
    return false;
  }
}

void T_DSManager::Close(TqorTable* table) const {
  if (IsActive(table)) table->Close();
}

bool T_DSManager::Apply(TqorTable* table) const {
  if (table == nullptr) return false;
  try {
    table->ApplyUpdates();
    table->CommitUpdates();
    return true;
  } catch (const std::exception& error) {
    table->CancelUpdates();
    NoteFailure(error, QStringLiteral("сохранения ") + NameOf(*table));
    return false;
  }
}

bool T_DSManager::OpenQuery(TqorTable* table, const QString& indexFieldNames, const SqlBuilder& builder,
                            const MessageTeller& tell) const {
  QString sql;
  if (!builder(sql)) {
    tell(QStringLiteral("TForm_Template1::DS_Open :\r\n SQL string build error !"), ApplicationTitle(), kMbIconStop);
    return false;
  }
  SetSQL(table, sql, indexFieldNames);
  if (Open(table)) return true;
  tell(QStringLiteral("TForm_Template1::DS_Open :\r\n DataSet activated error !"), ApplicationTitle(), kMbIconStop);
  return false;
}
