// The event pair and the hand-off thread.
#include "engine/writer_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace sonomorph {
namespace {

using std::chrono::milliseconds;

// TEvent(false, false) is the auto-reset, initially unsignalled form used throughout.
TEST(Event, AutoResetReleasesOneWaitAndClearsItself) {
    TEvent e(false, false);
    EXPECT_FALSE(e.waitFor(milliseconds(0)));
    e.set();
    e.set();  // signalling twice still releases one wait
    EXPECT_TRUE(e.waitFor(milliseconds(0)));
    EXPECT_FALSE(e.waitFor(milliseconds(0)));
    EXPECT_FALSE(e.isSet());
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
    // Manual reset, starting signalled: waits succeed without consuming the signal.
    TEvent e(true, true);
    EXPECT_TRUE(e.waitFor(milliseconds(0)));
    e.wait();
    EXPECT_TRUE(e.isSet());
    e.reset();
    EXPECT_FALSE(e.waitFor(milliseconds(0)));
}

TEST(Event, SetFromAnotherThreadReleasesAWaiter) {
    TEvent e(false, false);
    std::atomic<bool> released{false};
    // The waiter may block before or after set runs. Either way the signal holds until one wait
    // takes it.
    std::thread waiter([&] {
        e.wait();
        released = true;
    });
    e.set();
    waiter.join();
    EXPECT_TRUE(released);
    EXPECT_FALSE(e.isSet());  // the waiter took the signal
}

// The job's side of the protocol: wait for idle, hand off, signal.
void handOff(TEvent& dataready, TEvent& writeridle) {
    // Resetting before signalling makes the next handOff block until the thread marks itself idle
    // again.
    writeridle.wait();
    writeridle.reset();
    dataready.set();
}

TEST(WThread, RunsTheCallbackOncePerHandOffAndNotAtTheEnd) {
    // writeridle starts signalled so the first hand-off does not block.
    TEvent dataready(false, false), writeridle(true, true);
    int calls = 0;  // touched only by the hand-off thread until Stop has joined it
    int inside = 0, overlaps = 0;
    WThread thread(
        [&] {
            // inside rises above 1 only if two callbacks ever ran at once.
            if (++inside > 1) ++overlaps;
            ++calls;
            --inside;
        },
        dataready, writeridle);
    thread.start();
    for (int i = 0; i < 100; ++i) handOff(dataready, writeridle);
    // Waits for the last callback to finish. Stopping earlier could leave calls at 99.
    writeridle.wait();
    thread.stop();
    EXPECT_EQ(calls, 100);
    EXPECT_EQ(overlaps, 0);
    // The thread leaves writeridle signalled after its last callback.
    EXPECT_TRUE(writeridle.isSet());
}

TEST(WThread, AnErrorInTheCallbackDoesNotEndTheThread) {
    TEvent dataready(false, false), writeridle(true, true);
    int calls = 0;
    WThread thread(
        [&] {
            // The first call throws, and the second hand-off must still be served.
            if (++calls == 1) throw std::runtime_error("write failed");
        },
        dataready, writeridle);
    thread.start();
    handOff(dataready, writeridle);
    handOff(dataready, writeridle);
    writeridle.wait();
    thread.stop();
    EXPECT_EQ(calls, 2);
}

TEST(WThread, DestroyingARunningThreadStopsIt) {
    // Nothing ever sets dataready, so the thread only waits, and its destructor must end it.
    TEvent dataready(false, false), writeridle(true, false);
    std::atomic<int> calls{0};
    {
        WThread thread([&] { ++calls; }, dataready, writeridle);
        thread.start();
    }
    // Stopping must not run the callback a last time.
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace sonomorph
