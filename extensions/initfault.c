/*
 * initfault.dll - faults in its static initialiser, while the loader loads
 * it and holds its lock. The server ends with a line naming it, never
 * wedged. Built without sanitizers, so that the fault reaches the server.
 */
#include <httpext.h>

/* Written through a pointer the compiler cannot see the value of: a store
 * through a constant null pointer lets it drop the whole initialiser, and
 * the library would load without faulting. */
static int* volatile nowhere;

__attribute__((constructor)) static void Start(void)
{
    *nowhere = 1;
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    (void)ecb;
    return HSE_STATUS_SUCCESS;
}
