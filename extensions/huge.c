/*
 * huge.dll - passes WriteClient a byte count of 0xFFFFFFFF for a buffer of
 * 16 bytes that ends right before an inaccessible page, so that the copy
 * faults at the same place every time.
 */
#include <httpext.h>

#include <stddef.h>
#include <sys/mman.h>
#include <unistd.h>

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    static char* buffer = NULL;
    if (!buffer) {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        char* pages = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return HSE_STATUS_ERROR;
        mprotect(pages + page, page, PROT_NONE);
        buffer = pages + page - 16;
        for (int i = 0; i < 16; ++i)
            buffer[i] = 'h';
    }
    DWORD count = 0xFFFFFFFFu;
    ecb->WriteClient(ecb->ConnID, buffer, &count, 0);
    return HSE_STATUS_SUCCESS;
}
