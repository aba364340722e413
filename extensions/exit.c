/*
 * exit.dll - ends the worker's thread with pthread_exit after writing some
 * output, as an extension that mistakes its call for a thread of its own.
 */
#include <httpext.h>

#include <pthread.h>

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    static const char partial[] = "partial output";
    DWORD count = sizeof partial - 1;
    ecb->WriteClient(ecb->ConnID, (LPVOID)partial, &count, 0);
    pthread_exit(NULL);
}
