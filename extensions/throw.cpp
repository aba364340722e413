// throw.dll - writes some output, then lets a C++ exception leave
// HttpExtensionProc: the server fails the request and serves on.
#include <httpext.h>

#include <stdexcept>

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    static const char partial[] = "partial output";
    DWORD count = sizeof partial - 1;
    ecb->WriteClient(ecb->ConnID, const_cast<char*>(partial), &count, 0);
    throw std::runtime_error("boom");
}
