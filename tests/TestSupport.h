#pragma once

#include "app/Kormilm2.h"
#include "data/qor/TqorDatabase.h"

#include <QString>

#include <gtest/gtest.h>

#include <ostream>

// Texts as texts in failure messages and test names, line breaks visible.
inline void PrintTo(const QString& text, std::ostream* out) {
  QString shown = text;
  shown.replace('\r', QStringLiteral("\\r")).replace('\n', QStringLiteral("\\n"));
  *out << '"' << shown.toStdString() << '"';
}

// Makes a connection the global qorDB while it lives.
class UseDatabase {
 public:
  explicit UseDatabase(TqorDatabase* database) : previous_(qorDB) { qorDB = database; }
  ~UseDatabase() { qorDB = previous_; }
  UseDatabase(const UseDatabase&) = delete;
  UseDatabase& operator=(const UseDatabase&) = delete;

 private:
  TqorDatabase* previous_;
};

// A transfer has left both of its tables closed and the target's settings cleared.
inline void ExpectClosedAndReset(const TFormkormil& form) {
  EXPECT_FALSE(form.SRC.Active());
  EXPECT_FALSE(form.DST.Active());
  EXPECT_EQ(form.DST.UpdateTableName(), QString());
  EXPECT_EQ(form.DST.KeyFieldName(), QString());
}
