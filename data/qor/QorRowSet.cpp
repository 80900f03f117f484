/*
 * Holds a query's rows by column, with each name kept beside its column for lookup. AddColumn
 * fills the column list and the list of ASCII names together, so one index serves both, and
 * IndexOf relies on that. The append methods extend all columns by one cell each, which keeps them
 * equally long.
 */
#include "data/qor/QorRowSet.h"

#include <algorithm>
#include <type_traits>

#include <QtCore/qbytearrayalgorithms.h>

namespace {

bool IsAscii(QByteArrayView text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

int QorRowSet::AddColumn(const QString& name, TqorFieldType type) {
  columns_.push_back(std::make_unique<QorColumn>(name, type));
  const QByteArray latin = name.toLatin1().toLower();
  asciiNames_.push_back(IsAscii(latin) && QString::fromLatin1(latin).compare(name, Qt::CaseInsensitive) == 0
                            ? latin
                            : QByteArray());
  return ColumnCount() - 1;
}

int QorRowSet::IndexOf(QAnyStringView name) const {
  const QByteArrayView bytes = name.visit([](auto view) {
    if constexpr (std::is_same_v<decltype(view), QStringView>)
      return QByteArrayView();
    else
      return QByteArrayView(view.data(), view.size());
  });
  if (!bytes.isEmpty()) {
    if (IsAscii(bytes)) {
      for (size_t i = 0; i < columns_.size(); ++i) {
        const QByteArray& ascii = asciiNames_[i];
        if (!ascii.isEmpty() && ascii.size() == bytes.size() &&
            qstrnicmp(ascii.constData(), bytes.data(), static_cast<size_t>(bytes.size())) == 0)
          return static_cast<int>(i);
      }
      // Not found among the ASCII names: the others are compared below.
    }
  }
  // UTF-16 names come straight here, since the visitor gives an empty view for them.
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
