#pragma once

#include <QString>
#include <optional>

// What a store adds to an engine's reason for a failed save about the record
// it concerns, where the store can tell: the key of the record that failed,
// or, for a key that clashed, whether the table held it already or the save
// itself held it twice. The note ends the reason; RussianReason reads it
// back.
struct QorKeyNote {
  enum class Kind {
    Record,       // the record whose statement failed
    InTable,      // the table holds a record with the key already
    TwiceInSave,  // two of the records being saved have the key
  };

  Kind kind = Kind::Record;
  QString key;

  // The note as it is appended to a reason.
  QString Text() const;
  // The note at the end of a reason, if there is one; with it, the reason
  // without the note.
  static std::optional<QorKeyNote> Find(const QString& reason, QString* rest = nullptr);
};
