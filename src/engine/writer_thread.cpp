#include "engine/writer_thread.h"

namespace sonomorph {

WThread::WThread(std::function<void()> callback, TEvent& dataready, TEvent& writeridle)
    : callback_(std::move(callback)), dataready_(dataready), writeridle_(writeridle) {}

WThread::~WThread() { Stop(); }

void WThread::Start() {
    thread_ = std::thread([this] { Execute(); });
}

void WThread::Stop() {
    if (!thread_.joinable()) return;
    terminated_ = true;
    dataready_.Set();
    thread_.join();
}

void WThread::Execute() {
    while (!terminated_) {
        dataready_.Wait();
        try {
            if (!terminated_) callback_();
        } catch (...) {
            // The callback records its own failures; nothing may end this thread early.
        }
        writeridle_.Set();
    }
}

}  // namespace sonomorph
