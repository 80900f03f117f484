#pragma once

#include <cstdint>

// The three clock readings the unique code generator takes: the current date,
// the time of day and the millisecond tick count. Tests give the generator a
// clock of their own.
class TUniCodClock {
 public:
  virtual ~TUniCodClock() = default;
  // The current date as a day count since 30 December 1899, whole days only.
  virtual double Date() const = 0;
  // The current time of day: hour 0..23, minute 0..59, second 0..59, msec 0..999.
  virtual void TimeOfDay(int& hour, int& minute, int& second, int& msec) const = 0;
  // Milliseconds since the system started, wrapping to 0 after 2^32.
  virtual uint32_t Ticks() const = 0;
};

// The machine's own clock: local date and time, and the monotonic clock's
// milliseconds truncated to 32 bits as the tick count.
class TUniCodSystemClock : public TUniCodClock {
 public:
  double Date() const override;
  void TimeOfDay(int& hour, int& minute, int& second, int& msec) const override;
  uint32_t Ticks() const override;

  // The one instance that generators use unless they are given another clock.
  static const TUniCodSystemClock& Instance();
};
