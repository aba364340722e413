/*
 * threadfault.dll - starts a thread of its own that writes through a null
 * pointer, then answers. No request is running on that thread: the fault
 * ends the process, after a line naming this library.
 */
#include <httpext.h>

#include <pthread.h>

static void* Fault(void* unused)
{
    (void)unused;
    *(volatile int*)0 = 1;
    return NULL;
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    (void)ecb;
    pthread_t thread;
    if (pthread_create(&thread, NULL, Fault, NULL) == 0)
        pthread_detach(thread);
    return HSE_STATUS_SUCCESS;
}
