/*
 * Drops each row whose column 0 text BackupCopy::IsCopyName recognises, whether file or folder.
 */
#include "app/DatabaseFileFilter.h"

#include "transfer/BackupCopy.h"

bool DatabaseFileFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  const QModelIndex name = sourceModel()->index(sourceRow, 0, sourceParent);
  return !BackupCopy::IsCopyName(sourceModel()->data(name).toString());
}
