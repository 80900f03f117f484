#pragma once

#include "transfer/UniCodClock.h"

#include <QString>

#include <cstdint>

// Makes ten-character keys of the digits 0-9 and the letters A-Z: three digits
// of the day since 1 January 2001, four of the tenth of a second since
// midnight and three of a per-call counter mixed with the millisecond ticks.
// The generator reads the clock it is given and does not own it; the clock
// must outlive the generator.
class TUniCod {
 public:
  explicit TUniCod(const TUniCodClock& clock = TUniCodSystemClock::Instance());

  // `value` (0..36^4-1) as four base-36 digits, of which the last `width`
  // (1..4) are returned. Throws std::out_of_range when a digit falls outside
  // 0..35, which happens for a negative value or one of 36^4 and more.
  QString IntToCode(int32_t value, int width) const;
  // A new key. Throws std::out_of_range when the clock's date lies before
  // 1 January 2001.
  QString GetCode();

  double BaseDate;      // day count; 1 January 2001 from the first key on
  int32_t Radix2;       // Radix * Radix
  int32_t Radix3;       // Radix2 * Radix, compared and divided unsigned
  int32_t Radix;        // 36
  QString Digits;       // digit value d is the character at position d
  uint32_t Counter;     // minute of the day at the first key, then one up per key
  int32_t Started;      // 1 once the first key has been made
  uint32_t StartTicks;  // the tick count at the first key

 private:
  QChar Digit(int32_t value) const;
  void Start(int hour, int minute);

  const TUniCodClock* Clock;
};
