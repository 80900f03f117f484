/*
 * Keeps a column's cells in one of three vectors, the one storage_ names, with bitmaps beside them
 * for nulls and unreadable cells. An append grows the null bitmap, adds a cell (a placeholder for
 * a null) and raises size_ last, so that one row number serves vector and bitmap alike. A value
 * that does not fit sends the column through ToTextStorage, which rewrites the earlier cells as
 * text; from there only RetypeNullColumn leads back. The declared type can therefore differ from
 * the storage, and cells are read by storage_.
 */
#include "data/store/QorColumn.h"

#include <QStringDecoder>

#include "data/store/QorDateTime.h"
#include "data/qor/TqorError.h"

#include <QLocale>

#include <algorithm>
#include <cstring>

namespace {

// The length of the UTF-8 sequence at p, by the standard's own table of
// well-formed sequences; 0 for one that is cut short, overlong, a surrogate
// or above U+10FFFF, and for a byte that starts none.
int SequenceLength(const unsigned char* p, const unsigned char* end) {
  const auto follows = [](unsigned char byte) { return (byte & 0xC0) == 0x80; };
  const unsigned char lead = p[0];
  const std::ptrdiff_t left = end - p;
  // C0 and C1 are left out because they could only encode what one byte holds. The length is
  // tested before p[1] is read, so a sequence cut short is never read past its end.
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && follows(p[1]) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !follows(p[1]) || !follows(p[2])) return 0;
    // E0 9F BF would be U+07FF, which two bytes already encode.
    if (lead == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    // ED A0 80 would be U+D800, the first surrogate.
    if (lead == 0xED && p[1] > 0x9F) return 0;  // a surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !follows(p[1]) || !follows(p[2]) || !follows(p[3])) return 0;
    if (lead == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (lead == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Needs eight readable bytes at p, which need not be aligned, hence the memcpy. The mask tests the
// top bit of each byte, so the byte order of the machine does not matter.
bool EightAsciiBytes(const unsigned char* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

// Whether the bytes are well-formed UTF-8. Runs of ASCII, most of what a
// database holds, are passed eight bytes at a time; a run of other letters
// (a Cyrillic word) goes from sequence to sequence without looking for them.
bool IsUtf8(QByteArrayView bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  while (p != end) {
    if (*p < 0x80) {
      while (end - p >= 8 && EightAsciiBytes(p)) p += 8;
      while (p != end && *p < 0x80) ++p;
      continue;
    }
    const int length = SequenceLength(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

QorColumn::Storage StorageFor(TqorFieldType type) {
  switch (type) {
    case TqorFieldType::Integer: return QorColumn::Storage::Integer;
    case TqorFieldType::Float:
    case TqorFieldType::DateTime: return QorColumn::Storage::Real;
    case TqorFieldType::Text: break;
  }
  return QorColumn::Storage::Text;
}

}  // namespace

QString DecodeUtf8(QByteArrayView utf8) {
  if (!utf8.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(utf8);
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  return decoder.decode(utf8);
}

QByteArray FloatText(double value) {
  return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// Type and storage start out matched. They part when a value does not fit: an integer column that
// received a text is still of type Integer but holds texts.
QorColumn::QorColumn(QString name, TqorFieldType type)
    : name_(std::move(name)), type_(type), storage_(StorageFor(type)) {}

// Chunked vectors count whole chunks: a single integer already counts 65536 * 8 = 524288 bytes.
size_t QorColumn::BytesUsed() const {
  return nulls_.bytes() + unreadable_.bytes() + blobs_.bytes() + ints_.bytes() + reals_.bytes() + texts_.bytes();
}

// The order may name fewer cells than the column has; the rest are dropped. Its entries must be
// rows that exist, as nothing here checks them.
void QorColumn::Permute(const std::vector<uint32_t>& order) {
  const auto permutedBits = [&](const Bits& bits) {
    Bits permuted;
    if (bits.empty()) return permuted;
    // Rounded up to whole words: 65 rows take (65 + 63) / 64 = 2. The words start at zero, which
    // also keeps the bits past the last row clear, as GrowNulls relies on.
    permuted.resize((order.size() + 63) / 64, 0);
    for (size_t i = 0; i < order.size(); ++i)
      if (TestBit(bits, order[i])) permuted[i >> 6] |= uint64_t{1} << (i & 63);
    return permuted;
  };
  nulls_ = permutedBits(nulls_);
  if (nulls_.empty()) nulls_.resize((order.size() + 63) / 64, 0);
  unreadable_ = permutedBits(unreadable_);
  blobs_ = permutedBits(blobs_);
  switch (storage_) {
    case Storage::Integer: ints_ = ints_.Permuted(order); break;
    case Storage::Real: {
      constexpr size_t kAhead = 16;
      // Filled beside the old vector, so both take memory until the move below.
      QorRealVector reals;
      for (size_t i = 0; i < order.size(); ++i) {
        if (i + kAhead < order.size()) reals_.Prefetch(order[i + kAhead]);
        reals.AppendFrom(reals_, order[i]);
      }
      reals_ = std::move(reals);
      break;
    }
    case Storage::Text: texts_.Permute(order); break;
  }
  size_ = static_cast<uint32_t>(order.size());
}

// The word must exist already: appends call GrowNulls first. Row 70 is bit 6 of word 1.
void QorColumn::MarkNull(uint32_t row, bool null) {
  const uint64_t bit = uint64_t{1} << (row & 63);
  if (null)
    nulls_[row >> 6] |= bit;
  else
    nulls_[row >> 6] &= ~bit;
}

void QorColumn::PutBit(Bits& bits, uint32_t row, bool set) {
  const size_t word = row >> 6;
  const uint64_t bit = uint64_t{1} << (row & 63);
  if (!set) {
    // A word past the end already reads as clear in TestBit, so clearing never lengthens the
    // bitmap.
    if (word < bits.size()) bits[word] &= ~bit;
    return;
  }
  if (word >= bits.size()) bits.resize(word + 1, 0);
  bits[word] |= bit;
}

void QorColumn::MarkUnreadable(uint32_t row, Unreadable why) {
  if (why == Unreadable::No && unreadable_.empty()) return;  // the usual case: nothing to clear
  // Both bits are written each time, so a cell that goes from binary data to malformed text loses
  // its blob bit. A blob bit is never set without the unreadable one, which lets the test above
  // look at unreadable_ alone.
  PutBit(unreadable_, row, why != Unreadable::No);
  PutBit(blobs_, row, why == Unreadable::Blob);
}

void QorColumn::CheckLength(QByteArrayView utf8) const {
  if (static_cast<uint64_t>(utf8.size()) > QorTextCells::kMaxTextBytes)
    throw TqorError(QStringLiteral("Текст поля %1 длиннее %2 байт").arg(name_).arg(QorTextCells::kMaxTextBytes));
}


QByteArray QorColumn::TextFormAt(uint32_t row) const {
  // A null and an empty text give the same form; whoever must tell them apart asks IsNull first,
  // as CellEquals does.
  if (IsNull(row)) return QByteArray();
  switch (storage_) {
    case Storage::Integer: return QByteArray::number(ints_[row]);
    case Storage::Real:
      return type_ == TqorFieldType::DateTime ? QorDateTime::ToIsoUtf8(reals_[row])
                                              : FloatText(reals_[row]);
    case Storage::Text: break;
  }
  if (UnreadableAt(row) != Unreadable::No) return '\xFF' + TextAt(row).toByteArray();
  return TextAt(row).toByteArray();
}

// TextFormAt reads the old vectors by storage_, so both must stay as they are until the loop is
// done. The texts are built aside, and an exception on the way leaves the column unchanged. Null
// bits are not touched: a null becomes an empty text that is still null.
void QorColumn::ToTextStorage() {
  if (storage_ == Storage::Text) return;
  QorTextCells texts;
  for (uint32_t r = 0; r < size_; ++r) texts.push_back(TextFormAt(r));
  texts_ = std::move(texts);
  storage_ = Storage::Text;
  ints_.clear();
  reals_.clear();
}

void QorColumn::WidenToFloat() {
  if (type_ != TqorFieldType::Integer) return;
  type_ = TqorFieldType::Float;
  // A column already turned to text only changes its declared type; its cells keep their text.
  if (storage_ != Storage::Integer) return;
  QorRealVector reals;
  // Integers beyond 2^53 are rounded to the nearest double: 9007199254740993 becomes
  // 9007199254740992.
  for (uint32_t r = 0; r < size_; ++r) reals.push_back(static_cast<double>(ints_[r]));
  reals_ = std::move(reals);
  ints_.clear();
  storage_ = Storage::Real;
}

// Does not check that the cells are null: whatever values there are get dropped. The null bitmap
// and size_ stay, so the new vector is filled with as many placeholders as there are rows.
void QorColumn::RetypeNullColumn(TqorFieldType type) {
  const uint32_t rows = size_;
  type_ = type;
  storage_ = StorageFor(type);
  ints_.clear();
  reals_.clear();
  texts_.clear();
  unreadable_.clear();
  blobs_.clear();
  switch (storage_) {
    case Storage::Integer: ints_.resize(rows, 0); break;
    case Storage::Real: reals_.resize(rows, 0.0); break;
    case Storage::Text: texts_.resize(rows); break;
  }
}

void QorColumn::AppendNull() {
  GrowNulls();
  // size_ is still the index of the new row here. No unreadable bit needs clearing, since rows
  // past the end have none set.
  MarkNull(size_, true);
  switch (storage_) {
    case Storage::Integer: ints_.push_back(0); break;
    case Storage::Real: reals_.push_back_zero(); break;
    case Storage::Text: texts_.push_back(QByteArrayView()); break;
  }
  ++size_;
}

// Reached when the storage is not Integer. A column of doubles takes the number as a double, a
// text column takes its decimal digits; neither changes its storage.
void QorColumn::AppendConverted(qint64 value) {
  if (storage_ == Storage::Real) return AppendReal(static_cast<double>(value));
  return AppendStored(QByteArray::number(value), Unreadable::No);
}

void QorColumn::AppendConverted(double value) {
  // A fraction in an integer column keeps its exact value as text.
  ToTextStorage();
  // A whole number comes this way too: 3.0 after the integers 1 and 2 leaves the texts "1", "2"
  // and "3". The form is chosen as in TextFormAt, so converted and new cells look alike.
  AppendStored(type_ == TqorFieldType::DateTime ? QorDateTime::ToIsoUtf8(value) : FloatText(value),
               Unreadable::No);
}

void QorColumn::AppendStored(QByteArrayView bytes, Unreadable why) {
  // Checked before anything changes, so a text that is too long throws and leaves the column as it
  // was.
  CheckLength(bytes);
  if (storage_ != Storage::Text) ToTextStorage();
  GrowNulls();
  texts_.push_back(bytes);
  MarkUnreadable(size_, why);
  ++size_;
}

void QorColumn::AppendText(QByteArrayView utf8) {
  AppendStored(utf8, IsUtf8(utf8) ? Unreadable::No : Unreadable::NotUtf8);
}

void QorColumn::AppendBlob(QByteArrayView bytes) { AppendStored(bytes, Unreadable::Blob); }

// Goes by how the other column stores the cell, and the append called converts if this one
// differs. A text "12" copied into an integer column thus turns that column to text.
void QorColumn::AppendCopyOf(const QorColumn& other, uint32_t row) {
  if (other.IsNull(row)) return AppendNull();
  switch (other.storage_) {
    case Storage::Integer: return AppendInteger(other.ints_[row]);
    case Storage::Real:
      if (storage_ != Storage::Real) return AppendReal(other.reals_[row]);
      // AppendReal is bypassed here, so its bookkeeping of null bitmap and size is repeated.
      GrowNulls();
      reals_.AppendFrom(other.reals_, row);
      ++size_;
      return;
    case Storage::Text: return AppendStored(other.TextAt(row), other.UnreadableAt(row));
  }
}

void QorColumn::SetNull(uint32_t row) {
  // Keeps the rule that a null is never unreadable. The old value stays in its vector under the
  // null bit.
  MarkUnreadable(row, Unreadable::No);
  MarkNull(row, true);
}

void QorColumn::SetInteger(uint32_t row, qint64 value) {
  if (storage_ == Storage::Real) return SetReal(row, static_cast<double>(value));
  if (storage_ == Storage::Text) return SetText(row, QByteArray::number(value));
  // No unreadable mark to clear: such cells exist in text storage only.
  ints_[row] = value;
  MarkNull(row, false);
}

void QorColumn::SetReal(uint32_t row, double value) {
  // One double turns the whole integer column to text, even a whole number such as 5.0.
  if (storage_ == Storage::Integer) ToTextStorage();
  if (storage_ == Storage::Text)
    return SetText(row, type_ == TqorFieldType::DateTime ? QorDateTime::ToIsoUtf8(value)
                                                         : FloatText(value));
  reals_.Set(row, value);
  MarkNull(row, false);
}

void QorColumn::SetStored(uint32_t row, QByteArrayView bytes, Unreadable why) {
  CheckLength(bytes);
  if (storage_ != Storage::Text) ToTextStorage();
  texts_.Set(row, bytes);
  MarkUnreadable(row, why);
  MarkNull(row, false);
}

void QorColumn::SetText(uint32_t row, QByteArrayView utf8) { SetStored(row, utf8, Unreadable::No); }

void QorColumn::CopyCell(uint32_t row, const QorColumn& other, uint32_t otherRow) {
  if (other.IsNull(otherRow)) return SetNull(row);
  switch (other.storage_) {
    case Storage::Integer: return SetInteger(row, other.ints_[otherRow]);
    case Storage::Real: return SetReal(row, other.reals_[otherRow]);
    case Storage::Text: return SetStored(row, other.TextAt(otherRow), other.UnreadableAt(otherRow));
  }
}

// Two nulls are equal here, unlike in SQL. Cells stored differently are compared by text form: the
// integer 1 equals the double 1.0, both being "1", but the text "1.0" equals neither.
bool QorColumn::CellEquals(uint32_t row, const QorColumn& other, uint32_t otherRow) const {
  const bool null = IsNull(row);
  if (null != other.IsNull(otherRow)) return false;
  if (null) return true;
  if (storage_ == other.storage_) {
    switch (storage_) {
      case Storage::Integer: return ints_[row] == other.ints_[otherRow];
      case Storage::Real: return reals_[row] == other.reals_[otherRow];
      case Storage::Text:
        return UnreadableAt(row) == other.UnreadableAt(otherRow) && TextAt(row) == other.TextAt(otherRow);
    }
  }
  return TextFormAt(row) == other.TextFormAt(otherRow);
}

int QorColumn::Compare(uint32_t a, uint32_t b) const {
  const bool na = IsNull(a), nb = IsNull(b);
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  switch (storage_) {
    // Compared rather than subtracted, as the difference of two 64-bit integers can overflow.
    case Storage::Integer: return ints_[a] < ints_[b] ? -1 : (ints_[a] > ints_[b] ? 1 : 0);
    case Storage::Real: return reals_[a] < reals_[b] ? -1 : (reals_[a] > reals_[b] ? 1 : 0);
    case Storage::Text: break;
  }
  // Only a yes settles it; otherwise the bytes are still compared.
  if (texts_.KnownSame(a, b)) return 0;
  const QByteArrayView ta = TextAt(a), tb = TextAt(b);
  const qsizetype n = std::min(ta.size(), tb.size());
  // memcmp takes bytes as unsigned, which puts UTF-8 in code point order. Where one text begins
  // the other, the shorter comes first: "ab" before "abc".
  const int c = n ? std::memcmp(ta.data(), tb.data(), static_cast<size_t>(n)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return ta.size() < tb.size() ? -1 : (ta.size() > tb.size() ? 1 : 0);
}

uint64_t QorColumn::OrderPrefix(uint32_t row) const {
  if (IsNull(row)) return 0;
  // Flipping the sign bit makes signed integers order as unsigned ones: -1 becomes
  // 7FFFFFFFFFFFFFFF and 0 becomes 8000000000000000.
  constexpr uint64_t kSign = uint64_t{1} << 63;
  switch (storage_) {
    // Nulls share 0 with the smallest value of a column, which the full
    // comparison then tells apart.
    case Storage::Integer: return static_cast<uint64_t>(ints_[row]) ^ kSign;
    case Storage::Real: {
      // Without this, -0 would get a smaller prefix than 0 although Compare calls them equal.
      const double value = reals_[row] == 0.0 ? 0.0 : reals_[row];  // -0 and 0 are equal
      uint64_t bits = 0;
      std::memcpy(&bits, &value, sizeof bits);
      // A negative double has larger bits the further it is from zero, so all are inverted; a
      // positive one only gains the top bit. -2.0 gives 3FFFFFFFFFFFFFFF, -1.0 gives
      // 400FFFFFFFFFFFFF and 1.0 gives BFF0000000000000.
      return (bits & kSign) ? ~bits : bits | kSign;
    }
    case Storage::Text: break;
  }
  return TextPrefix(TextAt(row), 0);
}

// The first byte lands in the highest place, so "ab" from offset 0 gives 6162000000000000. The
// cast keeps bytes above 7F from being sign-extended.
uint64_t QorColumn::TextPrefix(QByteArrayView text, qsizetype offset) {
  uint64_t prefix = 0;
  for (qsizetype i = offset; i < offset + 8; ++i)
    prefix = (prefix << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return prefix;
}

QorColumn::Cell QorColumn::Snapshot(uint32_t row) const {
  Cell cell;
  cell.null = IsNull(row);
  cell.storage = storage_;
  if (cell.null) return cell;
  cell.unreadable = UnreadableAt(row);
  switch (storage_) {
    case Storage::Integer: cell.integer = ints_[row]; break;
    case Storage::Real: cell.real = reals_[row]; break;
    // Copied, because the view from TextAt ends with the next change of the column.
    case Storage::Text: cell.text = TextAt(row).toByteArray(); break;
  }
  return cell;
}

// Goes by the storage at the time of the snapshot. If the column has turned to text since, the
// integer 7 comes back as "7" and the storage stays text.
void QorColumn::Restore(uint32_t row, const Cell& cell) {
  if (cell.null) return SetNull(row);
  switch (cell.storage) {
    case Storage::Integer: return SetInteger(row, cell.integer);
    case Storage::Real: return SetReal(row, cell.real);
    case Storage::Text: return SetStored(row, cell.text, cell.unreadable);
  }
}
