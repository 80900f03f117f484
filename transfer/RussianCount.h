#pragma once

#include <QString>

#include <cstdint>

// The forms of a Russian noun after a number: one ("1 строка", "21 строка"),
// few ("2 строки", "34 строки") and many ("5 строк", "11 строк", "0 строк").
struct RussianNoun {
  const char* one;
  const char* few;
  const char* many;
};

// The noun's form that the number asks for.
QString RussianPlural(uint64_t count, const RussianNoun& noun);
// The number in the Russian way of writing it (groups of three digits parted
// by a space), followed by the noun in its form: "1 234 строки".
QString RussianCount(uint64_t count, const RussianNoun& noun);

inline constexpr RussianNoun kRowsNoun{"строка", "строки", "строк"};
inline constexpr RussianNoun kRecordsNoun{"запись", "записи", "записей"};
