#pragma once

#include <QSortFilterProxyModel>

// The file dialog's filter of the folder it shows: the copies the program
// makes of a database before its first write (and those under way) are
// not offered as databases, whatever name pattern the dialog's filter has.
class DatabaseFileFilter : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};
