/*
 * Builds time-based keys in base 36. The first GetCode call fixes the base date, start ticks and
 * counter through Start; later calls only advance the counter before the three parts are joined.
 */
#include "transfer/Unicod.h"

#include "data/store/QorDateTime.h"

#include <cmath>
#include <stdexcept>
#include <string>

TUniCod::TUniCod(const TUniCodClock& clock)
    : BaseDate(0),
      Radix2(0),
      Radix3(0),
      Radix(36),
      Digits(QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")),
      Counter(0),
      Started(0),
      StartTicks(0),
      Clock(&clock) {
  // Computed here because Radix is declared, and so initialised, after Radix2 and Radix3.
  Radix2 = Radix * Radix;
  Radix3 = Radix2 * Radix;
}

QChar TUniCod::Digit(int32_t value) const {
  if (value < 0 || value >= Digits.size()) {
    throw std::out_of_range("TUniCod: digit value " + std::to_string(value) +
                            " outside the digit text");
  }
  return Digits.at(value);
}

QString TUniCod::IntToCode(int32_t value, int width) const {
  const int32_t q1 = value / Radix3;
  int32_t rest = value - q1 * Radix3;
  const int32_t q2 = rest / Radix2;
  rest -= q2 * Radix2;
  const int32_t q3 = rest / Radix;
  const int32_t q4 = rest % Radix;
  // All four digits are checked before the cut, so a bad leading digit throws even when width
  // drops it.
  const QChar code[] = {Digit(q1), Digit(q2), Digit(q3), Digit(q4)};
  return QString(code, 4).right(width);
}

void TUniCod::Start(int hour, int minute) {
  BaseDate = QorDateTime::EncodeDate(2001, 1, 1);
  StartTicks = Clock->Ticks();
  Counter = static_cast<uint32_t>(hour * 60 + minute);
  Started = 1;
}

QString TUniCod::GetCode() {
  int hour = 0, minute = 0, second = 0, msec = 0;
  Clock->TimeOfDay(hour, minute, second, msec);
  if (Started == 0) {
    Start(hour, minute);
  } else {
    ++Counter;
  }
  const uint32_t radix3 = static_cast<uint32_t>(Radix3);
  if (Counter >= radix3) Counter = 0;

  const auto days = static_cast<int32_t>(std::ceil(Clock->Date() - BaseDate));
  const int32_t tenths = msec / 100 + hour * 36000 + minute * 600 + second * 10;
  // Unsigned arithmetic keeps the difference right when the ticks wrap. A first key at 10:30 with
  // no tick elapsed gives 630, "0HI".
  const uint32_t mixed = (Clock->Ticks() + Counter - StartTicks) % radix3;
  return IntToCode(days, 3) + IntToCode(tenths, 4) +
         IntToCode(static_cast<int32_t>(mixed), 3);
}
