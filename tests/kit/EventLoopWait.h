#pragma once
// Waiting in a Qt program's tests and benches. Header only: the kit itself links no Qt.
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

namespace kit {

// Runs a real event loop until pred holds or timeoutMs pass: the program's own timers
// run, and waiting costs no CPU. Returns pred's last value.
inline bool RunUntil(const std::function<bool()>& pred, int timeoutMs)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return pred();
}

} // namespace kit
