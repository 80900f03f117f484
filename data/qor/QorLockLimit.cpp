/*
 * Reads the limit from the environment at each call without caching it; text that is not a whole
 * number gives the default, just as 0 does.
 */
#include "data/qor/QorLockLimit.h"

namespace {

constexpr char kVariable[] = "KORMIL_LOCK_TIMEOUT_MS";
constexpr int kDefaultMs = 5000;
constexpr int kLongestMs = 3600000;

}  // namespace

int QorLockLimit::Milliseconds() {
  bool number = false;
  const int milliseconds = qEnvironmentVariableIntValue(kVariable, &number);
  return number && milliseconds >= 1 && milliseconds <= kLongestMs ? milliseconds : kDefaultMs;
}

QString QorLockLimit::Seconds(int milliseconds) { return QString::number(milliseconds / 1000.0); }
