/*
 * initfault.dll - faults in its static initialiser, while the loader loads
 * it and holds its lock. The server ends with a line naming it, never
 * wedged. Built without sanitizers, so that the fault reaches the server.
 */
#include <httpext.h>

__attribute__((constructor)) static void Start(void)
{
    *(volatile int*)0 = 1;
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    (void)ecb;
    return HSE_STATUS_SUCCESS;
}
