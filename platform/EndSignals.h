// SIGTERM, SIGHUP and SIGINT as bytes on a pipe, so that a main loop can end
// the program the normal way instead of in a signal handler.
#pragma once

namespace dorvel {

// Installs the handlers (once per process) and returns the pipe's read end,
// non-blocking and close-on-exec, which becomes readable when one of the
// signals arrives. Returns -1 with errno set when the pipe cannot be made;
// no handler is installed then.
int WatchEndSignals();

// Takes every byte waiting on the read end without blocking.
void DrainEndSignals(int readEnd);

} // namespace dorvel
