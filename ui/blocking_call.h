// The calls a worker thread makes into a window: each runs on the window's thread and returns
// once it has run there, as a sent window message does.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <utility>

// Runs `change` on the thread of `receiver` and waits for it; on that thread itself at once (a
// blocking call would wait for itself).
template <typename F>
void RunOnThreadOf(QObject* receiver, F&& change) {
    if (QThread::currentThread() == receiver->thread()) {
        change();
    } else {
        QMetaObject::invokeMethod(receiver, std::forward<F>(change), Qt::BlockingQueuedConnection);
    }
}
