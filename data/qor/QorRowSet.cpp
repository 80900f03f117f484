#include "data/qor/QorRowSet.h"

int QorRowSet::AddColumn(const QString& name, TqorFieldType type) {
  columns_.push_back(std::make_unique<QorColumn>(name, type));
  return ColumnCount() - 1;
}

int QorRowSet::IndexOf(QAnyStringView name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (QAnyStringView::compare(name, columns_[i]->Name(), Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  return -1;
}

uint32_t QorRowSet::AppendNullRow() {
  const uint32_t row = RowCount();
  for (auto& column : columns_) column->AppendNull();
  return row;
}

uint32_t QorRowSet::AppendCopy(uint32_t row) {
  const uint32_t copy = RowCount();
  for (auto& column : columns_) column->AppendCopyOf(*column, row);
  return copy;
}

size_t QorRowSet::BytesUsed() const {
  size_t bytes = 0;
  for (const auto& column : columns_) bytes += column->BytesUsed();
  return bytes;
}
