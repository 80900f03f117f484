/*
 * Turns the first SIGINT or SIGTERM into a stop request to the host and a second one into the end
 * of the process, through globals that the handler shares with the object. The number received
 * stays readable after the object has gone, until the next one sets it to 0.
 */
#include "app/StopSignals.h"

#include "transfer/TransferHost.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<TransferHost*> theHost{nullptr};
std::atomic<int> received{0};
struct sigaction interruptBefore {};
struct sigaction terminateBefore {};

static_assert(std::atomic<TransferHost*>::is_always_lock_free, "read in a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "written in a signal handler");

// Only async-signal-safe work: atomic loads and stores, and _exit.
void OnSignal(int signal) {
  int none = 0;
  // Whichever signal swaps 0 for its number is the first; SIGINT and then SIGTERM exits with 128 +
  // 15 = 143.
  if (!received.compare_exchange_strong(none, signal)) _exit(StopSignals::ExitCodeOf(signal));
  if (TransferHost* host = theHost.load()) host->RequestStop();
}

void Install(int signal, struct sigaction* before) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a read or write under way goes on
  sigaction(signal, &action, before);
}

}  // namespace

StopSignals::StopSignals(TransferHost& host) {
  received.store(0);
  // Set before the handlers, so that the first signal caught finds a host to ask.
  theHost.store(&host);
  Install(SIGINT, &interruptBefore);
  Install(SIGTERM, &terminateBefore);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &interruptBefore, nullptr);
  sigaction(SIGTERM, &terminateBefore, nullptr);
  theHost.store(nullptr);
}

int StopSignals::Received() { return received.load(); }
