/*
 * Decodes the data of a COPY from the server into columns, in the text or the binary form. In the
 * text form each piece given to Decode is one whole row. In the binary form pieces may be cut
 * anywhere, so the bytes of an unfinished head or row wait in pending_ and are decoded again from
 * their start with the next piece. CheckEnded belongs after the last piece, when it can tell
 * whether the binary stream was complete.
 */
#include "data/postgres/QorPgCopyRows.h"

#include "data/postgres/QorPgBinary.h"
#include "data/qor/TqorError.h"

#include <cctype>
#include <cstring>

namespace {

// One field of a row of COPY's text form, its escapes undone into buffer
// when it has any; the view stays valid until the next call.
QByteArrayView Unescaped(QByteArrayView field, QByteArray& buffer) {
  if (!field.contains('\\')) return field;
  // Unlike clear, this keeps the buffer's memory for the next field.
  buffer.resize(0);
  for (qsizetype i = 0; i < field.size(); ++i) {
    char c = field[i];
    // A lone backslash at the very end has nothing to escape and is kept.
    if (c != '\\' || i + 1 == field.size()) {
      buffer.append(c);
      continue;
    }
    c = field[++i];
    switch (c) {
      case 'b': buffer.append('\b'); break;
      case 'f': buffer.append('\f'); break;
      case 'n': buffer.append('\n'); break;
      case 'r': buffer.append('\r'); break;
      case 't': buffer.append('\t'); break;
      case 'v': buffer.append('\v'); break;
      case 'x': {  // \xh or \xhh
        int value = 0, digits = 0;
        while (digits < 2 && i + 1 < field.size() && std::isxdigit(static_cast<unsigned char>(field[i + 1]))) {
          const char h = field[++i];
          // Setting bit 0x20 makes a letter lower case, so F and f both give 15. The field \x41
          // yields 4 * 16 + 1 = 65, the letter A.
          value = value * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
          ++digits;
        }
        buffer.append(digits > 0 ? static_cast<char>(value) : 'x');
        break;
      }
      default:
        if (c >= '0' && c <= '7') {  // \d, \dd or \ddd in octal
          int value = c - '0', digits = 1;
          while (digits < 3 && i + 1 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '7') {
            // For \101 the value goes 1, 8, 65, the letter A. Above 255 only the low byte is kept.
            value = value * 8 + (field[++i] - '0');
            ++digits;
          }
          buffer.append(static_cast<char>(value));
        } else {
          buffer.append(c);  // \\ and any other character stand for themselves
        }
    }
  }
  return QByteArrayView(buffer);
}

}  // namespace

// Returns how many rows this piece completed. In the binary form that may be 0 or several.
size_t QorPgCopyRows::Decode(QByteArrayView piece) {
  if (form_ == Form::Binary) return DecodeBinary(piece);
  DecodeTextRow(piece);
  return 1;
}

void QorPgCopyRows::FailFieldCount(qsizetype fields) const {
  throw TqorError(QStringLiteral("Ошибка чтения: строка данных сервера с %1 полями вместо %2")
                      .arg(fields)
                      .arg(columns_.size()));
}

// Bytes that come after the trailer are never decoded and stay pending, so they fail here as well.
// The text form has nothing to check, as no piece of it is left over.
void QorPgCopyRows::CheckEnded() const {
  if (form_ == Form::Binary && (!ended_ || !pending_.isEmpty()))
    throw TqorError(QStringLiteral("Ошибка чтения: данные сервера оборвались посреди строки"));
}

void QorPgCopyRows::DecodeTextRow(QByteArrayView line) {
  if (line.endsWith('\n')) line.chop(1);
  const char* at = line.data();
  const char* const end = at + line.size();
  for (size_t i = 0; i < columns_.size(); ++i) {
    // A tab inside a value comes escaped, so a raw one only separates fields.
    const auto* tab = static_cast<const char*>(std::memchr(at, '\t', static_cast<size_t>(end - at)));
    const char* fieldEnd = tab != nullptr ? tab : end;
    // Every field but the last must end at a tab, and the last must not. With two columns, "a"
    // fails at the first field and "a\tb\tc" at the second.
    if ((tab == nullptr) != (i + 1 == columns_.size())) FailFieldCount(line.count('\t') + 1);
    const QByteArrayView field(at, fieldEnd - at);
    // Compared before the escapes are undone: a text that really is \N arrives with its backslash
    // doubled and so is not taken for null. An empty field is an empty text.
    if (field == QByteArrayView("\\N"))
      columns_[i].AppendNull();
    else
      columns_[i].AppendText(Unescaped(field, buffer_));
    at = fieldEnd + 1;
  }
}

// Returns the offset of the first row, or 0 while the head is not all there. A wrong signature is
// refused as soon as its 11 bytes have come.
qsizetype QorPgCopyRows::BinaryHeadEnd(QByteArrayView data) const {
  constexpr qsizetype kSignature = 11;
  if (data.size() >= kSignature && std::memcmp(data.data(), QorPgBinary::kHeader, kSignature) != 0)
    throw TqorError(QStringLiteral("Ошибка чтения: данные сервера не в двоичном виде COPY"));
  if (data.size() < QorPgBinary::kHeaderSize) return 0;
  // The number at offset 15 is the size of the head's extension, which is skipped: 0 gives 19, and
  // 8 would give 27.
  const qsizetype end = QorPgBinary::kHeaderSize + QorPgBinary::ReadBig<uint32_t>(data.data() + 15);
  return data.size() >= end ? end : 0;
}

// Each row: its field count, then each field's length (-1 for null) and
// bytes. A row's fields are found before any is appended, so that a row
// cut short leaves its columns as they were.
size_t QorPgCopyRows::DecodeBinary(QByteArrayView piece) {
  QByteArrayView data = piece;
  if (!pending_.isEmpty()) {
    pending_.append(piece.data(), piece.size());
    data = pending_;
  }
  qsizetype at = 0;
  if (!headRead_) {
    at = BinaryHeadEnd(data);
    headRead_ = at != 0;
  }
  size_t rows = 0;
  while (headRead_ && !ended_ && data.size() - at >= 2) {
    const int16_t count = QorPgBinary::ReadBig<int16_t>(data.data() + at);
    if (count == QorPgBinary::kTrailer) {
      ended_ = true;
      at += 2;
      break;
    }
    if (count != static_cast<int16_t>(columns_.size())) FailFieldCount(count);
    qsizetype next = at + 2;
    fields_.clear();
    for (int16_t i = 0; i < count && next >= 0; ++i) {
      // A next of -1 marks a row that is cut short, here within a length and below within a
      // field's bytes.
      if (data.size() - next < 4) {
        next = -1;
        break;
      }
      const int32_t length = QorPgBinary::ReadBig<int32_t>(data.data() + next);
      next += 4;
      if (length < -1) throw TqorError(QStringLiteral("Ошибка чтения: поле данных сервера длиной %1").arg(length));
      if (length > data.size() - next) next = -1;
      else if (length == -1) fields_.emplace_back();
      else fields_.emplace_back(data.data() + next, length), next += length;
    }
    if (next < 0) break;  // the rest of the row is in the next piece
    for (size_t i = 0; i < columns_.size(); ++i) {
      // A null was stored as a view without data, while an empty value still points into the
      // piece, so the two stay apart.
      if (fields_[i].isNull())
        columns_[i].AppendNull();
      else
        columns_[i].AppendBinary(fields_[i]);
    }
    at = next;
    ++rows;
  }
  // Copied before pending_ is assigned, because data may be a view of pending_ itself. If 10 bytes
  // of a 30-byte row have come, these 10 are kept, and the row starts again from its field count
  // when the rest arrives.
  QByteArray rest(data.sliced(at).toByteArray());
  pending_ = std::move(rest);
  return rows;
}
