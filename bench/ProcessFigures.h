#pragma once

// What the benchmarks measure of their own process: wall time of a timer,
// processor time, and resident memory (now and at its peak, which can be
// reset to now).
#include <QElapsedTimer>

#include <sys/resource.h>

#include <fstream>
#include <string>

// A field of /proc/self/status in bytes ("VmRSS:", "VmHWM:").
inline long long StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::char_traits<char>::length(field))) * 1024;
  return 0;
}
inline long long ResidentBytes() { return StatusBytes("VmRSS:"); }
inline long long PeakBytes() { return StatusBytes("VmHWM:"); }
// The peak starts again from what the process holds now.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double Seconds(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

// The process's own processor time so far, user and system, in seconds.
inline double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
