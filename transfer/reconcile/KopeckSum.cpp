#include "transfer/reconcile/KopeckSum.h"

#include "transfer/reconcile/Want.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace {

// An amount's kopecks are added only below this many: 2^32 of them still
// fit 128 bits, and no ledger holds 10^25 rubles.
constexpr double kLargest = 1e27;

__extension__ typedef unsigned __int128 Magnitude;

// Rubles of so many kopecks with two decimals and groups of digits.
QString Rubles(Magnitude kopecks, bool negative) {
  const QLocale& russian = Shown::Russian();
  QString digits;
  Magnitude whole = kopecks / 100;
  do {
    digits.prepend(QChar(u'0' + static_cast<char16_t>(whole % 10)));
    whole /= 10;
  } while (whole != 0);
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, russian.groupSeparator());
  return (negative ? QStringLiteral("-") : QString()) + digits + russian.decimalPoint() +
         QStringLiteral("%1").arg(static_cast<int>(kopecks % 100), 2, 10, QLatin1Char('0'));
}

}  // namespace

void KopeckSum::Add(double amount) {
  const double kopecks = std::round(amount * 100);
  if (!(std::fabs(kopecks) < kLargest)) {  // NaN as well
    ++beyond_;
    return;
  }
  kopecks_ += static_cast<Wide>(kopecks);
}

QString KopeckSum::Shown() const {
  const Magnitude magnitude = kopecks_ < 0 ? -static_cast<Magnitude>(kopecks_) : static_cast<Magnitude>(kopecks_);
  QString text = Rubles(magnitude, kopecks_ < 0);
  if (beyond_ != 0) text += QStringLiteral(" и сумм вне пределов: %1").arg(beyond_);
  return text;
}

std::optional<int64_t> KopeckSum::Kopecks() const {
  if (beyond_ != 0 || kopecks_ > std::numeric_limits<int64_t>::max() || kopecks_ < std::numeric_limits<int64_t>::min())
    return std::nullopt;
  return static_cast<int64_t>(kopecks_);
}
