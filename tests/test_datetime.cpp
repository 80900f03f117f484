// Date-times as day counts, their ISO text and the formatting patterns.
#include "data/store/QorDateTime.h"

#include <QDate>
#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace {

using namespace QorDateTime;

// Pins the scale the other tests build on: the whole part of a value counts days from 30 December
// 1899 and the fraction is the time of day. For 36892.75 the fraction gives 0.75 * 24 = 18, so
// ToIso shows 18:00:00 and DateOf leaves 36892.
TEST(DateTimeTest, DayCountsStartOn30December1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2001, 1, 1), 36892.0);
  EXPECT_EQ(ToIso(0.0), QString("1899-12-30 00:00:00"));
  EXPECT_EQ(ToIso(36892.75), QString("2001-01-01 18:00:00"));
  EXPECT_EQ(DateOf(36892.75), 36892.0);
  const Parts p = Decode(*ParseIso(QString("2005-03-15 14:37:52.468")));
  EXPECT_EQ(std::vector<int>({p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec}),
            std::vector<int>({2005, 3, 15, 14, 37, 52, 468}));
}

TEST(DateTimeTest, DayNumbersAgreeWithQDateOverTheWholeCalendar) {
  const QDate epoch(1899, 12, 30);
  // The stride of 7919 days, about 21.7 years, samples some 460 dates between years 1 and 9999 and
  // lands on changing months and days. QDate serves as the independent reference.
  for (QDate date(1, 1, 1); date.year() <= 9999; date = date.addDays(7919)) {
    const TDateTime value = EncodeDate(date.year(), date.month(), date.day());
    ASSERT_EQ(value, static_cast<double>(epoch.daysTo(date))) << date.toString(Qt::ISODate).toStdString();
    // Before the epoch the time of day counts forward from midnight as well.
    const Parts parts = Decode(value >= 0 ? value + 0.5 : value - 0.5);
    // A negative value keeps its sign on the day, while the fraction is read by its size. So -1.5
    // is noon on 29 December 1899; plain subtraction from the epoch would give noon on 28
    // December.
    ASSERT_EQ(QDate(parts.year, parts.month, parts.day), date);
    ASSERT_EQ(parts.hour, 12);
  }
  // Dates at the leap rules that the stride may step over: 2000 has a 29 February, 1900 ends that
  // month on the 28th, and 31 December 2024 is day 366.
  for (const auto& [year, month, day] : {std::tuple{2000, 2, 29}, {1900, 2, 28}, {2024, 12, 31}, {9999, 12, 31}}) {
    const Parts parts = Decode(EncodeDate(year, month, day));
    EXPECT_EQ(std::tuple(parts.year, parts.month, parts.day), std::tuple(year, month, day));
  }
  EXPECT_FALSE(ParseIso(QString("1900-02-29")).has_value());
  EXPECT_TRUE(ParseIso(QString("2000-02-29")).has_value());
  EXPECT_FALSE(ParseIso(QString("0000-01-01")).has_value());
}

// Milliseconds since the epoch name the instant of Decode's parts, and go
// back to the value Encode gives those parts, on both sides of the epoch.
TEST(DateTimeTest, MillisecondCountsNameTheInstantOfTheParts) {
  // Parts left out of a list are zero, so {1899, 12, 30} is midnight. The list holds the first and
  // last millisecond of the calendar and instants on both sides of day zero.
  const Parts cases[] = {{1899, 12, 30}, {1899, 12, 29, 6}, {1, 1, 1}, {9999, 12, 31, 23, 59, 59, 999},
                         {1812, 9, 7, 10, 15, 0, 500}, {2000, 1, 1}, {1999, 12, 31, 23, 59, 59, 999}};
  for (const Parts& p : cases) {
    const TDateTime value = Encode(p);
    const std::optional<qint64> ms = ToMilliseconds(value);
    ASSERT_TRUE(ms.has_value()) << ToIso(value).toStdString();
    // The expected count is worked out through QDate, apart from the code under test. For 29
    // December 06:00 it is -86400000 + 21600000 = -64800000: the day is negative but the time is
    // still added. The days are 64-bit because the product exceeds 32 bits.
    const qint64 days = static_cast<qint64>(QDate(1899, 12, 30).daysTo(QDate(p.year, p.month, p.day)));
    EXPECT_EQ(*ms, days * 86400000 + ((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.msec);
    EXPECT_EQ(FromMilliseconds(*ms), value) << ToIso(value).toStdString();
  }
  EXPECT_EQ(ToMilliseconds(-1.25), ToMilliseconds(Encode({1899, 12, 29, 6})));
  // Encode is given years outside 1 to 9999 here, and ToMilliseconds must turn the results down.
  // NaN and 1e300 have no usable integer count and must also give an empty result.
  for (const TDateTime outside : {Encode({-1, 12, 31}), Encode({10000, 1, 1}), std::nan(""), 1e300})
    EXPECT_FALSE(ToMilliseconds(outside).has_value()) << outside;
  // The limits are exact: one millisecond before the first instant or after the last one is
  // refused.
  EXPECT_FALSE(FromMilliseconds(*ToMilliseconds(Encode({1, 1, 1})) - 1).has_value());
  EXPECT_FALSE(FromMilliseconds(*ToMilliseconds(Encode({9999, 12, 31, 23, 59, 59, 999})) + 1).has_value());
}

// Accepted texts are checked by writing them back with ToIso, which adds a missing time and shows
// a fraction as three digits, or leaves it out when the milliseconds are zero.
TEST(DateTimeTest, ParsesIsoFormsAndNothingElse) {
  struct Case {
    const char* text;
    const char* iso;  // nullptr: refused
  };
  const Case cases[] = {
      {"2001-01-10", "2001-01-10 00:00:00"},
      {"2001-01-10 12:30", "2001-01-10 12:30:00"},
      {"2001-01-10 12:30:45", "2001-01-10 12:30:45"},
      {"2001-01-10T12:30:45", "2001-01-10 12:30:45"},
      {"2001-01-10 12:30:45.5", "2001-01-10 12:30:45.500"},
      {"2001-01-10 12:30:45.123456", "2001-01-10 12:30:45.123"},
      // Fractions below the millisecond are cut: nothing moves into the
      // next second, day, month or year.
      {"2001-01-31 23:59:59.9996", "2001-01-31 23:59:59.999"},
      {"9999-12-31 23:59:59.9999", "9999-12-31 23:59:59.999"},
      {"2001-01-10 12:30:45.0009", "2001-01-10 12:30:45"},
      {"0044-03-15 BC", nullptr},
      {"0044-03-15 00:00:00 BC", nullptr},
      {"20000-01-01", nullptr},
      {"infinity", nullptr},
      {"2001-01-10 12:30:45+03", nullptr},
      {"2001-02-29", nullptr},
      {"2001-13-01", nullptr},
      {"2001-01-10 24:00:00", nullptr},
      {"2001-1-10", nullptr},
      {"10.01.2001", nullptr},
      {"2001-01-10 12:30:45.", nullptr},
      {"2001-01-10x", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const auto value = ParseIso(QString(c.text));
    if (c.iso == nullptr) {
      EXPECT_FALSE(value.has_value()) << c.text;
    } else {
      // ASSERT leaves the test here, because the next line dereferences the optional and must not
      // do so when it is empty.
      ASSERT_TRUE(value.has_value()) << c.text;
      EXPECT_EQ(ToIso(*value), QString(c.iso)) << c.text;
    }
  }
}

// The offset is taken away from the written time: 02:30 at +03 becomes 23:30 of the day before,
// and 21:00 at -05:30 becomes 02:30 of the day after. An offset or Z is required, and the calendar
// limits apply to the shifted result.
TEST(DateTimeTest, ZonedTextsAreGivenInUtcWithinTheCalendar) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: refused
  };
  const Case cases[] = {
      {"2001-01-31 23:59:59.9996+00", "2001-01-31 23:59:59.999"},
      {"2001-02-01 02:30:00+03", "2001-01-31 23:30:00"},
      {"2001-01-31 21:00:00-05:30", "2001-02-01 02:30:00"},
      {"1879-06-01 00:00:00+02:30:17", "1879-05-31 21:29:43"},
      {"2001-01-10 12:00:00Z", "2001-01-10 12:00:00"},
      {"9999-12-31 23:00:00-03", nullptr},  // would be year 10000
      {"0001-01-01 01:00:00+03", nullptr},  // would be year 0
      {"2001-01-10 12:00:00", nullptr},
      {"2001-01-10 12:00:00+3", nullptr},
      {"2001-01-10 12:00:00+03:0", nullptr},
      {"2001-01-10 12:00:00+03 BC", nullptr},
      {"infinity", nullptr},
  };
  for (const Case& c : cases) {
    const auto value = ParseIsoUtc(QByteArrayView(c.text));
    if (c.utc == nullptr) {
      EXPECT_FALSE(value.has_value()) << c.text;
    } else {
      ASSERT_TRUE(value.has_value()) << c.text;
      EXPECT_EQ(ToIso(*value), QString(c.utc)) << c.text;
    }
  }
}

TEST(DateTimeTest, FormatsThePatternsTheProgramUses) {
  const TDateTime value = *ParseIso(QString("2026-12-08 14:05:09"));
  EXPECT_EQ(Format("yyyymm", value), QString("202612"));
  EXPECT_EQ(Format("hh:nn:ss", value), QString("14:05:09"));
  // The month name depends on the machine's locale, so the expected text takes it from QLocale. A
  // single d gives the day without a leading zero, while nn stands for minutes.
  EXPECT_EQ(Format("d mmmm yyyy hh:nn:ss", value),
            QString("8 ") + QLocale::system().monthName(12, QLocale::LongFormat) + " 2026 14:05:09");
  EXPECT_EQ(Format("yyyymm", EncodeDate(2001, 1, 31)), QString("200101"));
}

}  // namespace
