/*
 * Holds query rows as a list of shared columns and finds a column by name without a scan in the
 * usual case. AddColumn and Share fill the column list and the lower-cased ASCII names in step,
 * then rebuild the hash table that IndexOf probes; a name the table does not hold is sought by a
 * case-insensitive scan. Columns sit behind shared pointers, so a change first replaces a column
 * with a use count above 1 by a private copy.
 */
#include "data/store/QorRowSet.h"

#include <algorithm>
#include <type_traits>


namespace {

bool IsAscii(QByteArrayView text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char32_t AsciiLower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
char32_t CodeOf(char c) { return static_cast<unsigned char>(c); }
char32_t CodeOf(QChar c) { return c.unicode(); }

// FNV-1a over the lower-cased characters; false for a name that is not ASCII.
template <typename Char>
bool AsciiHash(const Char* chars, qsizetype size, uint32_t& hash) {
  hash = 2166136261u;
  for (qsizetype i = 0; i < size; ++i) {
    const char32_t c = CodeOf(chars[i]);
    if (c >= 0x80) return false;
    hash = (hash ^ AsciiLower(c)) * 16777619u;
  }
  return true;
}

// Folds only the characters passed in, so lower must already be in lower case.
template <typename Char>
bool EqualsLowerAscii(const Char* chars, qsizetype size, const QByteArray& lower) {
  if (lower.size() != size) return false;
  for (qsizetype i = 0; i < size; ++i)
    if (AsciiLower(CodeOf(chars[i])) != CodeOf(lower[i])) return false;
  return true;
}

}  // namespace

int QorRowSet::AddColumn(const QString& name, TqorFieldType type) {
  columns_.push_back(std::make_shared<QorColumn>(name, type));
  const QByteArray latin = name.toLatin1().toLower();
  // Converting to Latin-1 may turn a foreign letter into '?', which passes as ASCII; comparing the
  // result with the name catches that. The empty entry keeps asciiNames_ parallel to columns_.
  asciiNames_.push_back(IsAscii(latin) && QString::fromLatin1(latin).compare(name, Qt::CaseInsensitive) == 0
                            ? latin
                            : QByteArray());
  RebuildSlots();
  return ColumnCount() - 1;
}

void QorRowSet::SetColumnOrigin(int index, QString origin) {
  const auto at = static_cast<size_t>(index);
  if (origins_.size() <= at) origins_.resize(at + 1);
  origins_[at] = std::move(origin);
}

QString QorRowSet::ColumnOrigin(int index) const {
  const auto at = static_cast<size_t>(index);
  return at < origins_.size() ? origins_[at] : QString();
}

void QorRowSet::RebuildSlots() {
  // A power of two lets a mask replace the modulo, and at least half the slots stay free, so every
  // probe ends. 4 columns fit in 8 slots, 5 need 16.
  size_t size = 8;
  while (size < columns_.size() * 2) size *= 2;
  slots_.assign(size, 0);
  for (size_t i = 0; i < asciiNames_.size(); ++i) {
    const QByteArray& name = asciiNames_[i];
    uint32_t hash = 0;
    if (name.isEmpty() || !AsciiHash(name.constData(), name.size(), hash)) continue;
    size_t slot = hash & (size - 1);
    while (slots_[slot] != 0) {
      // The first of equal names keeps the lookups, as a scan would find it.
      if (asciiNames_[static_cast<size_t>(slots_[slot] - 1)] == name) break;
      slot = (slot + 1) & (size - 1);
    }
    if (slots_[slot] == 0) slots_[slot] = static_cast<int>(i) + 1;
  }
}

int QorRowSet::IndexOf(QAnyStringView name) const {
  const int found = name.visit([this](auto view) {
    uint32_t hash = 0;
    // Any negative result leads to the scan, so an ASCII name that no column has costs a full scan
    // before -1 comes back.
    if (slots_.empty() || !AsciiHash(view.data(), view.size(), hash)) return -2;
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
      const int column = slots_[slot] - 1;
      if (EqualsLowerAscii(view.data(), view.size(), asciiNames_[static_cast<size_t>(column)])) return column;
    }
    return -2;  // not among the ASCII names: the others are compared below
  });
  if (found >= 0) return found;
  for (size_t i = 0; i < columns_.size(); ++i)
    if (QAnyStringView::compare(name, columns_[i]->Name(), Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  return -1;
}

QorRowSet QorRowSet::Share(const std::vector<int>& columns) const {
  QorRowSet shared;
  for (const int index : columns) {
    const auto at = static_cast<size_t>(index);
    shared.columns_.push_back(columns_[at]);
    shared.asciiNames_.push_back(asciiNames_[at]);
    // ColumnOrigin gives an empty text past the end of origins_, which may be shorter than
    // columns_.
    shared.origins_.push_back(ColumnOrigin(index));
  }
  shared.RebuildSlots();
  return shared;
}

void QorRowSet::Unshare(std::shared_ptr<QorColumn>& column) {
  auto copy = std::make_shared<QorColumn>(column->Name(), column->Type());
  for (uint32_t row = 0; row < column->Size(); ++row) copy->AppendCopyOf(*column, row);
  // Only this row set's pointer moves to the copy; the other holders keep the old column
  // unchanged.
  column = std::move(copy);
}

uint32_t QorRowSet::AppendNullRow() {
  // Taken before the loop, because RowCount reads the first column, which the first append already
  // lengthens.
  const uint32_t row = RowCount();
  for (int i = 0; i < ColumnCount(); ++i) Column(i).AppendNull();
  return row;
}

uint32_t QorRowSet::AppendCopy(uint32_t row) {
  const uint32_t copy = RowCount();
  for (int i = 0; i < ColumnCount(); ++i) {
    QorColumn& column = Column(i);
    column.AppendCopyOf(column, row);
  }
  return copy;
}

void QorRowSet::Reorder(const std::vector<uint32_t>& order) {
  for (auto& column : columns_) {
    // A column another row set shares stays as it is there.
    if (column.use_count() > 1) Unshare(column);
    column->Permute(order);
  }
}

size_t QorRowSet::BytesUsed() const {
  size_t bytes = 0;
  for (const auto& column : columns_) bytes += column->BytesUsed();
  return bytes;
}
