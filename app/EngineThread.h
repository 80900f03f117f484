#pragma once

#include <QThread>

#include <functional>

class QObject;

// The thread the window's database work runs on, for the window's life:
// every connect and every command. A connection is used only on the thread
// that opened it (Qt SQL requires it of its ODBC connections), and a command
// may leave its connection open for the next one (the patch check keeps the
// connection it made): with one thread for all of them, whichever opened it
// is the one that goes on using it. The window's own thread stays free for
// its events meanwhile.
class EngineThread {
 public:
  EngineThread();
  ~EngineThread();
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  // Queues a task; the tasks run one after another, in the order queued.
  void Post(std::function<void()> task);
  // Runs a task there and returns once it has ended, while the calling
  // thread goes on delivering its events (the boxes the task shows among
  // them); an exception it throws is thrown again here.
  void Run(const std::function<void()>& task);
  bool IsCurrent() const;

 private:
  QThread thread_;
  QObject* context_;  // lives on the thread; what queued tasks are run by
};
