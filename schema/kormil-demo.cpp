// kormil-demo: writes a new SQLite demo database with both table layouts and
// generated earlier-release data (see schema/DemoDatabase.h).

#include "schema/DemoDatabase.h"

#include <QString>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

const char kUsage[] =
    "usage: kormil-demo --output FILE [--seed N] [--objects N] [--years N] [--force]\n"
    "  --output FILE  the SQLite database to write (a new file)\n"
    "  --seed N       generator seed, an unsigned integer (default 1)\n"
    "  --objects N    number of fixed assets, 0..5000000 (default 200)\n"
    "  --years N      card-file period in years from January 2001, 1..100 (default 5)\n"
    "  --force        replace FILE when it exists\n";

// Returns 2, the exit code for a wrong command line, so main can pass it straight on; a failure
// while writing ends with 1 instead.
int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "kormil-demo: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// Tests the first character itself because strtoull skips blanks and accepts a sign, which would
// turn "-1" into the largest unsigned value. "12x" fails at *end, a number too large for the type
// at errno. value may be changed even when the result is false.
bool ParseNumber(const char* text, unsigned long long max, unsigned long long& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an older error would
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return errno == 0 && *end == 0 && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
  DemoOptions options;
  QString output;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    const char* value = nullptr;
    const size_t equals = option.find('=');
    // Lets "--seed=7" work like "--seed 7": value points behind the first '=' inside argv, and
    // option shrinks to the name. Later '=' characters stay part of the value.
    if (option.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = argv[i] + equals + 1;
      option.resize(equals);
    }
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (option == "--force") {
      if (value != nullptr) return Usage("--force takes no value");
      options.force = true;
      continue;
    }
    if (option != "--output" && option != "--seed" && option != "--objects" && option != "--years")
      return Usage("unknown option '" + option + "'");
    if (value == nullptr) {
      if (i + 1 >= argc) return Usage(option + " needs a value");
      // The next argument is taken whatever it looks like: "--output --force" names a file
      // "--force".
      value = argv[++i];
    }
    unsigned long long number = 0;
    if (option == "--output") {
      if (*value == 0) return Usage("--output needs a file name");
      output = QString::fromLocal8Bit(value);
    } else if (option == "--seed") {
      if (!ParseNumber(value, ~0ull, number)) return Usage("bad --seed '" + std::string(value) + "'");
      options.seed = number;
    } else if (option == "--objects") {
      if (!ParseNumber(value, 5000000, number)) return Usage("--objects must be a number from 0 to 5000000");
      options.objects = static_cast<int>(number);
    } else {
      // ParseNumber checks the upper bound only, so zero is refused here.
      if (!ParseNumber(value, 100, number) || number < 1) return Usage("--years must be a number from 1 to 100");
      options.years = static_cast<int>(number);
    }
  }
  if (output.isEmpty()) return Usage("--output FILE is required");

  try {
    const auto start = std::chrono::steady_clock::now();
    const DemoSummary summary = DemoDatabase::Write(output, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %s (%.2f s)\n", output.toLocal8Bit().constData(), summary.Text().toUtf8().constData(), seconds);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kormil-demo: %s\n", error.what());
    return 1;
  }
}
