#pragma once
// What a front end asks of the engine once at start, before it opens any file.

namespace sonomorph {

/// Registers the decoder components that ship beside the program when none is
/// registered yet, so that a default installation never needs their download. Main
/// thread.
void startEngine();

/// Lets the codec libraries' own log lines through to standard error, or drops them
/// again (the default): the front ends show only the program's messages.
void showCodecLogs(bool show);

}  // namespace sonomorph
