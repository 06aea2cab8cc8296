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

TEST(Event, AutoResetReleasesOneWaitAndClearsItself) {
    TEvent e(false, false);
    EXPECT_FALSE(e.WaitFor(milliseconds(0)));
    e.Set();
    e.Set();  // signalling twice still releases one wait
    EXPECT_TRUE(e.WaitFor(milliseconds(0)));
    EXPECT_FALSE(e.WaitFor(milliseconds(0)));
    EXPECT_FALSE(e.IsSet());
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
    TEvent e(true, true);
    EXPECT_TRUE(e.WaitFor(milliseconds(0)));
    e.Wait();
    EXPECT_TRUE(e.IsSet());
    e.Reset();
    EXPECT_FALSE(e.WaitFor(milliseconds(0)));
}

TEST(Event, SetFromAnotherThreadReleasesAWaiter) {
    TEvent e(false, false);
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        e.Wait();
        released = true;
    });
    e.Set();
    waiter.join();
    EXPECT_TRUE(released);
    EXPECT_FALSE(e.IsSet());  // the waiter took the signal
}

// The job's side of the protocol: wait for idle, hand off, signal.
void handOff(TEvent& dataready, TEvent& writeridle) {
    writeridle.Wait();
    writeridle.Reset();
    dataready.Set();
}

TEST(WThread, RunsTheCallbackOncePerHandOffAndNotAtTheEnd) {
    TEvent dataready(false, false), writeridle(true, true);
    int calls = 0;  // touched only by the hand-off thread until Stop has joined it
    int inside = 0, overlaps = 0;
    WThread thread(
        [&] {
            if (++inside > 1) ++overlaps;
            ++calls;
            --inside;
        },
        dataready, writeridle);
    thread.Start();
    for (int i = 0; i < 100; ++i) handOff(dataready, writeridle);
    writeridle.Wait();
    thread.Stop();
    EXPECT_EQ(calls, 100);
    EXPECT_EQ(overlaps, 0);
    EXPECT_TRUE(writeridle.IsSet());
}

TEST(WThread, AnErrorInTheCallbackDoesNotEndTheThread) {
    TEvent dataready(false, false), writeridle(true, true);
    int calls = 0;
    WThread thread(
        [&] {
            if (++calls == 1) throw std::runtime_error("write failed");
        },
        dataready, writeridle);
    thread.Start();
    handOff(dataready, writeridle);
    handOff(dataready, writeridle);
    writeridle.Wait();
    thread.Stop();
    EXPECT_EQ(calls, 2);
}

TEST(WThread, DestroyingARunningThreadStopsIt) {
    TEvent dataready(false, false), writeridle(true, false);
    std::atomic<int> calls{0};
    {
        WThread thread([&] { ++calls; }, dataready, writeridle);
        thread.Start();
    }
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace sonomorph
