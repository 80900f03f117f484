/*
 * Runs tasks on a thread of its own by queueing them to context_, an object that lives there. Post
 * returns at once; Run keeps the caller's events flowing until the task ends, then rethrows its
 * exception there.
 */
#include "app/EngineThread.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QObject>

#include <exception>
#include <utility>

EngineThread::EngineThread() : context_(new QObject) {
  thread_.setObjectName(QStringLiteral("kormil engine"));
  context_->moveToThread(&thread_);
  // Deletes context_ on its own thread as that thread finishes.
  QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
  thread_.start();
}

EngineThread::~EngineThread() {
  thread_.quit();
  thread_.wait();
}

void EngineThread::Post(std::function<void()> task) {
  QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

void EngineThread::Run(const std::function<void()>& task) {
  if (IsCurrent()) {
    task();
    return;
  }
  QEventLoop loop;
  std::exception_ptr failure;
  bool ended = false;
  Post([&task, &failure, &ended, &loop] {
    try {
      task();
    } catch (...) {
      // An exception must not escape into Qt's event loop.
      failure = std::current_exception();
    }
    // The waiting loop learns of the end on its own thread, after every
    // event the task queued there.
    QMetaObject::invokeMethod(
        &loop,
        [&ended, &loop] {
          ended = true;
          loop.quit();
        },
        Qt::QueuedConnection);
  });
  while (!ended) loop.exec();
  if (failure) std::rethrow_exception(failure);
}

bool EngineThread::IsCurrent() const { return QThread::currentThread() == &thread_; }
