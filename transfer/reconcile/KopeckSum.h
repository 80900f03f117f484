#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// A sum of amounts in whole kopecks, exact however many and however large
// the amounts are: each is rounded to the kopeck and added in 128 bits.
// An amount that is not a number, or is too large for that, is counted
// apart, so that two sums are equal only when they agree on those too; such
// an amount is compared row by row anyway.
class KopeckSum {
 public:
  void Add(double amount);
  bool operator==(const KopeckSum& other) const { return kopecks_ == other.kopecks_ && beyond_ == other.beyond_; }
  // Rubles with two decimals and groups of digits, in the Russian form,
  // with the count of amounts left out of it when there are any.
  QString Shown() const;
  // The sum in kopecks when it has no amount counted apart and fits 64 bits.
  std::optional<int64_t> Kopecks() const;

 private:
  __extension__ typedef __int128 Wide;

  Wide kopecks_ = 0;
  uint32_t beyond_ = 0;
};
