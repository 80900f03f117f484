// The ten-character key generator: its pieces, the counter and the clock readings.
#include "transfer/Unicod.h"

#include "data/store/QorDateTime.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

namespace {

// A clock set by the test. Every tick reading returns the current ticks and
// then moves them on by `tickStep`; every reading is noted in `log` as
// T (time of day), D (date) or K (ticks).
class FakeClock : public TUniCodClock {
 public:
  // The same day as the generator's base date, so the date piece is 000 unless a test sets another
  // date.
  double date = QorDateTime::EncodeDate(2001, 1, 1);
  int hour = 0, minute = 0, second = 0, msec = 0;
  // Mutable, like the log, because the const readings move the ticks on.
  mutable uint32_t ticks = 0;
  uint32_t tickStep = 0;
  mutable std::string log;

  void SetTime(int h, int m, int s, int ms) {
    hour = h;
    minute = m;
    second = s;
    msec = ms;
  }
  double Date() const override {
    log += 'D';
    return date;
  }
  void TimeOfDay(int& h, int& m, int& s, int& ms) const override {
    log += 'T';
    h = hour;
    m = minute;
    s = second;
    ms = msec;
  }
  uint32_t Ticks() const override {
    log += 'K';
    const uint32_t now = ticks;
    ticks += tickStep;
    return now;
  }
};

// A key is the days since the base date (3 digits), the tenths of a second since midnight (4) and
// the counter plus the elapsed ticks (3), in base 36. Here 1534 days give 16M, 526724 tenths give
// BAF8, and the counter, started at the minute of the day, 14 * 60 + 37 = 877, gives 0OD.
TEST(UniCodTest, WorkedExample) {
  FakeClock clock;
  clock.date = QorDateTime::EncodeDate(2005, 3, 15);
  clock.SetTime(14, 37, 52, 468);
  clock.ticks = 1000000;
  TUniCod gen(clock);
  EXPECT_EQ(gen.GetCode(), QString("16MBAF80OD"));
  EXPECT_EQ(gen.Counter, 877u);
  EXPECT_EQ(gen.StartTicks, 1000000u);
  EXPECT_EQ(gen.BaseDate, 36892.0);
  EXPECT_EQ(gen.Started, 1);

  // Still the same tenth, so only the last piece moves: counter 878 plus 16 elapsed ticks is 894,
  // 0OU.
  clock.SetTime(14, 37, 52, 484);
  clock.ticks = 1000016;
  EXPECT_EQ(gen.GetCode(), QString("16MBAF80OU"));
  EXPECT_EQ(gen.Counter, 878u);
}

TEST(UniCodTest, ReadsTimeThenDateThenTicks) {
  FakeClock clock;
  TUniCod gen(clock);
  gen.GetCode();
  // The first call reads the ticks twice, for StartTicks and then for the key; later calls keep
  // that start.
  EXPECT_EQ(clock.log, "TKDK");
  clock.log.clear();
  gen.GetCode();
  EXPECT_EQ(clock.log, "TDK");
}

TEST(UniCodTest, IntToCodeKeepsTheLastDigits) {
  struct Case {
    int32_t value;
    int width;
    const char* code;
  };
  // 863999 is the last tenth of a day; 46656 is 36^3, whose leading 1 falls off at width 3.
  const Case cases[] = {
      {0, 3, "000"},      {46655, 3, "ZZZ"},  {863999, 4, "IINZ"},
      {1296, 3, "100"},   {46656, 3, "000"},  {1679615, 4, "ZZZZ"},
  };
  FakeClock clock;
  const TUniCod gen(clock);
  for (const Case& c : cases) {
    EXPECT_EQ(gen.IntToCode(c.value, c.width), QString(c.code)) << c.value << "," << c.width;
  }
}

TEST(UniCodTest, IntToCodeRefusesDigitsOutsideTheText) {
  struct Case {
    int32_t value;
    int width;
  };
  // 1679616 is 36^4, one past four digits, and is refused at width 3 too, where 46656 is merely
  // cut to 000.
  const Case cases[] = {{-1, 3}, {-46656, 4}, {1679616, 4}, {1679616, 3}};
  FakeClock clock;
  const TUniCod gen(clock);
  for (const Case& c : cases) {
    EXPECT_THROW(gen.IntToCode(c.value, c.width), std::out_of_range) << c.value;
  }
}

TEST(UniCodTest, FirstCallAtMidnightOfBaseDay) {
  FakeClock clock;
  clock.ticks = 5000;
  clock.tickStep = 7;
  TUniCod gen(clock);
  // The start is read as 5000 and the key's ticks as 5007, so the last piece is 7 plus counter 0.
  EXPECT_EQ(gen.GetCode(), QString("0000000007"));
  EXPECT_EQ(gen.Counter, 0u);
  EXPECT_EQ(gen.StartTicks, 5000u);
}

// Milliseconds are cut to tenths, not rounded: rounding 999 up would carry past IINZ into the next
// day.
TEST(UniCodTest, Millisecond999IsTenthNine) {
  FakeClock clock;
  clock.SetTime(23, 59, 59, 999);
  TUniCod gen(clock);
  EXPECT_EQ(gen.GetCode().mid(3, 4), QString("IINZ"));
  clock.SetTime(0, 0, 0, 999);
  EXPECT_EQ(gen.GetCode().mid(3, 4), QString("0009"));
}

TEST(UniCodTest, CounterWrapsToZeroNotToMinuteOfDay) {
  FakeClock clock;
  clock.SetTime(14, 37, 0, 0);
  clock.ticks = 300;
  TUniCod gen(clock);
  gen.GetCode();
  // The next call steps the counter before using it, and the ticks stand still, so the piece shows
  // the counter alone.
  gen.Counter = 46654;
  EXPECT_EQ(gen.GetCode().right(3), QString("ZZZ"));
  EXPECT_EQ(gen.Counter, 46655u);
  EXPECT_EQ(gen.GetCode().right(3), QString("000"));
  EXPECT_EQ(gen.Counter, 0u);
}

// One day early makes the day count -1, which has no digits.
TEST(UniCodTest, DateBeforeBaseDateThrows) {
  FakeClock clock;
  clock.date = QorDateTime::EncodeDate(2000, 12, 31);
  TUniCod gen(clock);
  EXPECT_THROW(gen.GetCode(), std::out_of_range);
}

TEST(UniCodTest, TickWrapKeepsTheCounterPiece) {
  FakeClock clock;
  clock.ticks = 4294967290u;
  TUniCod gen(clock);
  EXPECT_EQ(gen.GetCode().right(3), QString("000"));
  clock.ticks = 10;  // 16 ms later, past the wrap
  // (10 + 1 - 4294967290) mod 2^32 = 17
  EXPECT_EQ(gen.GetCode().right(3), QString("00H"));
}

TEST(UniCodTest, SystemClockGivesDistinctKeysOfDigits) {
  TUniCod gen;
  const QString first = gen.GetCode();
  // Even within one tick the counter's step sets the second key apart.
  const QString second = gen.GetCode();
  EXPECT_NE(first, second);
  for (const QString& code : {first, second}) {
    ASSERT_EQ(code.size(), 10);
    for (const QChar c : code) EXPECT_TRUE(gen.Digits.contains(c)) << code.toStdString();
  }
}

}  // namespace
