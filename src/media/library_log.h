#pragma once
// What the codec libraries print about the files they read ("[mp3 @ 0x...] ...") is
// not for the user: the front ends show our own messages only. A diagnosis run may
// ask to see those lines on standard error.

namespace sonomorph {

/// Routes the libraries' log lines through our filter, which drops them unless
/// showLibraryLogs(true) was called. Safe to call from any thread, any number of times.
void quietLibraryLogs();

/// Lets the libraries' log lines through to standard error (or drops them again).
void showLibraryLogs(bool show);

}  // namespace sonomorph
