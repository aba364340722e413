/*
 * ender.dll - ends the whole process the way its query names, from its own
 * call or from a thread of its own:
 *   exit, quick_exit, abort            - during HttpExtensionProc
 *   thread-exit, thread-abort          - on a thread it starts
 *   free                               - frees a pointer malloc never gave,
 *                                        and the C library aborts
 * exit and quick_exit end with code 7.
 */
#include <httpext.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void End(const char* how)
{
    if (strcmp(how, "exit") == 0)
        exit(7);
    if (strcmp(how, "quick_exit") == 0)
        quick_exit(7);
    if (strcmp(how, "abort") == 0)
        abort();
    if (strcmp(how, "free") == 0) {
        static char* volatile notFromMalloc;
        static char block[64];
        notFromMalloc = block + 16;
        free(notFromMalloc);
    }
}

static void* EndOnThread(void* how)
{
    End((const char*)how);
    return NULL;
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    static char how[32];
    const char* query = ecb->lpszQueryString;
    if (strncmp(query, "thread-", 7) == 0) {
        strncpy(how, query + 7, sizeof how - 1);
        pthread_t thread;
        if (pthread_create(&thread, NULL, EndOnThread, how) == 0)
            pthread_join(thread, NULL);
        return HSE_STATUS_SUCCESS;
    }
    End(query);
    return HSE_STATUS_SUCCESS;
}
