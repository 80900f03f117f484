/*
 * Reads the machine's local date and time and a steady tick count, each afresh on every call, so
 * two readings taken in turn can fall either side of midnight.
 */
#include "transfer/UniCodClock.h"

#include "data/store/QorDateTime.h"

#include <QDate>
#include <QTime>

#include <chrono>

double TUniCodSystemClock::Date() const {
  const QDate today = QDate::currentDate();
  return QorDateTime::EncodeDate(today.year(), today.month(), today.day());
}

void TUniCodSystemClock::TimeOfDay(int& hour, int& minute, int& second, int& msec) const {
  const QTime now = QTime::currentTime();
  hour = now.hour();
  minute = now.minute();
  second = now.second();
  msec = now.msec();
}

uint32_t TUniCodSystemClock::Ticks() const {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // Keeps the low 32 bits, so 4294967301 ms gives 5.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

const TUniCodSystemClock& TUniCodSystemClock::Instance() {
  static const TUniCodSystemClock clock;
  return clock;
}
