/*
 * Runs a job's or a scan's work, drops EAbort without a message, and shows any other error's text
 * on the main thread.
 */
#include "engine/frontend.h"

namespace sonomorph {

void showerrors(TFrontEnd& frontend, const std::function<void()>& work) {
    std::string text;
    try {
        work();
        return;
    } catch (const EAbort&) {
        return;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "Unknown error";
    }
    frontend.runOnMain([&] { frontend.showError(text); });
}

}  // namespace sonomorph
