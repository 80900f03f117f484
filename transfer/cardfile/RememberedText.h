#pragma once

#include "data/qor/TqorField.h"

#include <QByteArray>
#include <QString>

// The text form of a field's value on one row, kept to compare with the
// same field on later rows. Two texts match exactly when their AsString()
// would be equal, case and all; they are compared as bytes, without
// decoding a QString per row. A field that is unreadable throws.
class RememberedText {
 public:
  explicit RememberedText(const QString& text = QString());

  void Remember(const TqorField& field);
  bool Matches(const TqorField& field);

 private:
  QByteArray bytes_;    // UTF-8 of the remembered text
  QByteArray scratch_;  // the text form of a number or date-time being read
};
