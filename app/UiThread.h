#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// The thread of the user interface, the application's own: the widgets and
// the boxes live there. A call from another thread (the engine's) runs there
// and waits for its end, the way a box waits for its answer; an exception
// it throws is thrown again to the caller. Called on that thread, or before
// there is an application, it runs at once.
class UiThread {
 public:
  static bool IsCurrent() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application == nullptr || application->thread() == QThread::currentThread();
  }

  // Runs call() on the user interface's thread in the context of receiver
  // (which must live there) and returns its result.
  template <class Call>
  static auto Run(QObject* receiver, Call&& call) -> decltype(call()) {
    using Result = decltype(call());
    if (IsCurrent()) return call();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
      Invoke(receiver, [&] { call(); }, failure);
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<Result> result;
      Invoke(receiver, [&] { result.emplace(call()); }, failure);
      if (failure) std::rethrow_exception(failure);
      return std::move(*result);
    }
  }

  // The same in the application's context.
  template <class Call>
  static auto Run(Call&& call) -> decltype(call()) {
    return Run(QCoreApplication::instance(), std::forward<Call>(call));
  }

 private:
  // Qt cannot carry an exception out of a queued call: it is caught there
  // and handed back.
  template <class Body>
  static void Invoke(QObject* receiver, Body&& body, std::exception_ptr& failure) {
    QMetaObject::invokeMethod(
        receiver,
        [&] {
          try {
            body();
          } catch (...) {
            failure = std::current_exception();
          }
        },
        Qt::BlockingQueuedConnection);
  }
};
