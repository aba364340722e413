/*
 * threadfault.dll - starts a thread of its own that writes through a null
 * pointer (or, with the query "overflow", overflows its stack), then
 * answers. No request is running on that thread: the fault ends the
 * process, after a line naming this library.
 */
#include <httpext.h>

#include <pthread.h>
#include <string.h>

static void* Fault(void* unused)
{
    (void)unused;
    *(volatile int*)0 = 1;
    return NULL;
}

static unsigned Recurse(unsigned depth);
/* Called through a volatile pointer: the compiler may not turn the
 * recursion into a loop. */
static unsigned (*volatile again)(unsigned) = Recurse;

static unsigned Recurse(unsigned depth)
{
    volatile char frame[1024];
    frame[0] = (char)depth;
    return again(depth + 1) + (unsigned)frame[0];
}

static void* Overflow(void* unused)
{
    (void)unused;
    return (void*)(size_t)Recurse(0);
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    void* (*start)(void*) = strcmp(ecb->lpszQueryString, "overflow") == 0 ? Overflow : Fault;
    pthread_t thread;
    if (pthread_create(&thread, NULL, start, NULL) == 0)
        pthread_detach(thread);
    return HSE_STATUS_SUCCESS;
}
