#include "engine/writer_thread.h"

namespace sonomorph {

WThread::WThread(std::function<void()> callback, TEvent& dataready, TEvent& writeridle)
    : callback_(std::move(callback)), dataready_(dataready), writeridle_(writeridle) {}

WThread::~WThread() { stop(); }

void WThread::start() {
    thread_ = std::thread([this] { execute(); });
}

void WThread::stop() {
    if (!thread_.joinable()) return;
    terminated_ = true;
    dataready_.set();
    thread_.join();
}

void WThread::execute() {
    while (!terminated_) {
        dataready_.wait();
        try {
            if (!terminated_) callback_();
        } catch (...) {
            // The callback records its own failures; nothing may end this thread early.
        }
        writeridle_.set();
    }
}

}  // namespace sonomorph
