#include "data/Dsm1.h"

#include "data/MessageBox.h"
#include "data/SqlBuilder.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorError.h"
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
  // Whitespace is collapsed before the cut, so the 60 characters hold query text, not indentation.
  return QStringLiteral("запроса ") + table.SQL().join(QLatin1Char(' ')).simplified().left(60);
}

// A load or save the user stopped has not failed: it has no reason to keep.
bool Stopped(const std::exception& error) {
  const auto* told = dynamic_cast<const TqorError*>(&error);
  return told != nullptr && told->Kind() == TqorErrorKind::Stopped;
}

}  // namespace

bool T_DSManager::IsActive(const TqorTable* table) const {
  return table != nullptr && table->Active();
}

void T_DSManager::SetSQL(TqorTable* table, const QString& sql,
                         const QString& indexFieldNames) const {
  if (table == nullptr) return;
  // An open table is closed first, so its query and index fields are not replaced under loaded
  // data.
  Close(table);
  table->SetIndexFieldNames(indexFieldNames);
  table->SetSQL(sql);
}

bool T_DSManager::Open(TqorTable* table) const { return OpenTable(table) == Opened::Yes; }

T_DSManager::Opened T_DSManager::OpenTable(TqorTable* table) {
  if (table == nullptr) return Opened::No;
  try {
    table->Open();
    return Opened::Yes;
  } catch (const std::exception& error) {
    if (Stopped(error)) return Opened::Stopped;
    NoteFailure(error, QStringLiteral("загрузки данных ") + NameOf(*table));
    return Opened::No;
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
    if (!Stopped(error)) NoteFailure(error, QStringLiteral("сохранения ") + NameOf(*table));
    return false;
  }
}

bool T_DSManager::OpenQuery(TqorTable* table, const QString& indexFieldNames, const SqlBuilder& builder) const {
  QString sql;
  if (!builder(sql)) {
    ShowMessageBox(QStringLiteral("TForm_Template1::DS_Open :\r\n SQL string build error !"), ApplicationTitle(),
                   kMbIconStop);
    return false;
  }
  SetSQL(table, sql, indexFieldNames);
  const Opened opened = OpenTable(table);
  if (opened != Opened::No) return opened == Opened::Yes;  // a stopped load is no error to show
  ShowMessageBox(QStringLiteral("TForm_Template1::DS_Open :\r\n DataSet activated error !"), ApplicationTitle(),
                 kMbIconStop);
  return false;
}
