/*
 * Writes a number in Russian style and picks the noun form that agrees with it.
 */
#include "transfer/RussianCount.h"

#include <QLocale>

QString RussianPlural(uint64_t count, const RussianNoun& noun) {
  const uint64_t lastTwo = count % 100, last = count % 10;
  // Tested before the last digit: 112 ends in 2, but 112 % 100 = 12 takes many.
  if (lastTwo >= 11 && lastTwo <= 14) return QString::fromUtf8(noun.many);
  if (last == 1) return QString::fromUtf8(noun.one);
  if (last >= 2 && last <= 4) return QString::fromUtf8(noun.few);
  return QString::fromUtf8(noun.many);
}

QString RussianCount(uint64_t count, const RussianNoun& noun) {
  return QLocale(QLocale::Russian).toString(static_cast<qulonglong>(count)) + QLatin1Char(' ') +
         RussianPlural(count, noun);
}
