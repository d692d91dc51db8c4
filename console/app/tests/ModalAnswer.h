// Answers a modal dialog as an operator at the screen would: once the dialog's own loop
// runs, the answer (keys, clicks) is given to it. A bound keeps a dialog that never
// opens from hanging the test; an answer that leaves the dialog open closes it.
#pragma once

#include "platform/Clock.h"
#include "tests/kit/Waits.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

template <class D>
void AnswerModal(std::function<void(D&)> answer, int* seen, int boundMs = 10000)
{
    auto* poll = new QTimer;
    poll->setInterval(5);
    const int64_t until = plat::GetClock().MonotonicMs() + boundMs;
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* d = dynamic_cast<D*>(QApplication::activeModalWidget());
        if (d && d->isVisible()) {
            poll->stop();
            poll->deleteLater();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(d, kit::kEventuallyMs));
            ++*seen;
            answer(*d);
            if (d->isVisible())
                d->reject();
        } else if (plat::GetClock().MonotonicMs() > until) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start();
}
