// The GUI thread's queue of calls from other threads: a call that throws is reported and the
// calls after it run, so no exception unwinds through Qt's event loop.
#include "common/main_thread_queue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace vestla {
namespace {

TEST(MainThreadQueue, ACallThatThrowsIsReportedAndTheCallsAfterItRun) {
    QStringList Reported;
    TMainThreadQueue Queue([&](const QString& What) { Reported << What; });
    QStringList Ran;
    // Posted from another thread, as the job thread does.
    std::thread Poster([&] {
        Queue.Post([&] { Ran << QStringLiteral("first"); });
        Queue.Post([] { throw std::runtime_error("the box could not be made"); });
        Queue.Post([] { throw 42; });
        Queue.Post([&] { Ran << QStringLiteral("last"); });
    });
    Poster.join();
    const QDeadlineTimer Deadline(20000);
    while (Ran.size() < 2 && !Deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(Ran, (QStringList{QStringLiteral("first"), QStringLiteral("last")}));
    EXPECT_EQ(Reported, (QStringList{QStringLiteral("the box could not be made"),
                                     QStringLiteral("an exception not derived from "
                                                    "std::exception")}));
}

} // namespace
} // namespace vestla
