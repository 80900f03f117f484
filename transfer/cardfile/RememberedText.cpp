#include "transfer/cardfile/RememberedText.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsAscii(QByteArrayView text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

RememberedText::RememberedText(const QString& text) : bytes_(text.toUtf8()) {}

void RememberedText::Remember(const TqorField& field) {
  const QByteArrayView text = field.Utf8(scratch_);
  bytes_.resize(text.size());  // keeps its storage when the new text fits
  if (!text.isEmpty()) std::memcpy(bytes_.data(), text.data(), static_cast<size_t>(text.size()));
}

bool RememberedText::Matches(const TqorField& field) {
  const QByteArrayView text = field.Utf8(scratch_);
  // Other texts are compared as the QStrings they decode to: malformed
  // bytes and a leading byte-order mark decode alike in more than one way.
  if (IsAscii(text) && IsAscii(bytes_)) return text == QByteArrayView(bytes_);
  return QString::fromUtf8(text) == QString::fromUtf8(bytes_);
}
