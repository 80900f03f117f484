#pragma once

class TransferHost;

// SIGINT and SIGTERM stop the command of a run without a window while an
// object of this class lives: the first one asks the host to stop (one
// lock-free store, all a signal handler may do), a second one of either
// ends the process at once with 128 and its number. The actions before are
// restored when it goes. One at a time in a process.
class StopSignals {
 public:
  explicit StopSignals(TransferHost& host);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked the stop, 0 while none has.
  static int Received();
  // The exit code of a command that signal stopped: 128 and its number
  // (130 for SIGINT, 143 for SIGTERM).
  static int ExitCodeOf(int signal) { return 128 + signal; }
};
