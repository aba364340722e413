/*
 * counter.dll - keeps global state between requests: answers "count=N", N
 * counting the calls since the library came into the process.
 */
#include <httpext.h>

#include <stdio.h>

static unsigned long calls;

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    char text[32];
    /* Workers may call an extension at the same time. */
    const unsigned long n = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
    DWORD count = (DWORD)snprintf(text, sizeof text, "count=%lu", n);
    ecb->WriteClient(ecb->ConnID, text, &count, 0);
    return HSE_STATUS_SUCCESS;
}
