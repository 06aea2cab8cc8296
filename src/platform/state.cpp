/*
 * Holds the single process-wide state, created on the first call.
 */
#include "platform/state.h"

namespace sonomorph {

ProcessState& state() {
    static ProcessState instance;
    return instance;
}

}  // namespace sonomorph
