#include "data/Dsm1.h"

#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorTable.h"

#include <QString>

#include <exception>

namespace {

// The failure becomes a false result here; its reason stays with the
// connection, for whoever tells the user afterwards.
void NoteFailure(const std::exception& error) {
  if (qorDB != nullptr) qorDB->NoteFailure(QString::fromUtf8(error.what()));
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
    NoteFailure(error);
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
    NoteFailure(error);
    return false;
  }
}
