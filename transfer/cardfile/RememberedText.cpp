#include "transfer/cardfile/RememberedText.h"

#include <cstring>

RememberedText::RememberedText(const QString& text) : bytes_(text.toUtf8()) {}

void RememberedText::Remember(const TqorField& field) {
  const QByteArrayView text = field.Utf8(scratch_);
  bytes_.resize(text.size());  // keeps its storage when the new text fits
  if (!text.isEmpty()) std::memcpy(bytes_.data(), text.data(), static_cast<size_t>(text.size()));
}

bool RememberedText::Matches(const TqorField& field) {
  // A field reads as UTF-8 with every byte it has, or not at all: equal
  // bytes are equal strings.
  return field.Utf8(scratch_) == QByteArrayView(bytes_);
}
