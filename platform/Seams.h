// The points where tests make a system call fail or wait, as a failing
// system or a resolver that never answers would. The product links
// NoSeams.cpp, where none does anything; the tests link their own
// definitions (tests/support/Seams.cpp), which take its place at link time,
// so no test hook is compiled into the program.
#pragma once

namespace dorvel {

// The socket operations a test can make fail.
enum class SockCall { Startup, Cleanup, Socket, Bind, Listen, Accept, Close, HostName, HostByName, HostByAddr, Count };

// Whether this call of the operation fails (errno is then set).
bool SeamFails(SockCall call);
// Returns once this call of the operation may go on.
void SeamWaits(SockCall call);
// Whether failures of the operation are still to come.
bool SeamFailsLater(SockCall call);
// Whether this thread creation fails (as with EAGAIN).
bool SeamThreadCreateFails();

} // namespace dorvel
