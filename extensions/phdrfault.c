/*
 * phdrfault.dll - faults in its own dl_iterate_phdr callback, while the C
 * library holds the loader's lock. Jumping back over that frame would leave
 * the lock held and every later load hanging: the server ends with a line
 * instead. Built without sanitizers, so that the fault reaches the server.
 */
#define _GNU_SOURCE
#include <httpext.h>

#include <link.h>
#include <stddef.h>

static int Visit(struct dl_phdr_info* info, size_t size, void* data)
{
    (void)info;
    (void)size;
    (void)data;
    *(volatile int*)0 = 1;
    return 1;
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    (void)ecb;
    return (DWORD)dl_iterate_phdr(Visit, NULL);
}
