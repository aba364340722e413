/*
 * late.dll - keeps its ConnID and calls back from a thread of its own 0.3 s
 * after HttpExtensionProc has returned, as a careless extension would.
 *
 *   ?start   starts the thread and answers "started"
 *   ?report  answers what the late calls got: "write=0 error=87 ..." once
 *            they have run, "pending" before
 */
#include <httpext.h>

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char report[256] = "pending";

static void* Late(void* argument)
{
    EXTENSION_CONTROL_BLOCK copy;
    memcpy(&copy, argument, sizeof copy);
    const struct timespec pause = { 0, 300 * 1000 * 1000 };
    nanosleep(&pause, NULL);

    static const char text[] = "too late";
    DWORD count = sizeof text - 1;
    const BOOL wrote = copy.WriteClient(copy.ConnID, (LPVOID)text, &count, 0);
    const DWORD writeError = GetLastError();
    const BOOL supported = copy.ServerSupportFunction(copy.ConnID, HSE_REQ_SEND_RESPONSE_HEADER, NULL, NULL, NULL);
    const DWORD supportError = GetLastError();
    char value[64];
    DWORD size = sizeof value;
    const BOOL got = copy.GetServerVariable(copy.ConnID, (LPSTR) "SCRIPT_NAME", value, &size);
    const DWORD variableError = GetLastError();

    pthread_mutex_lock(&lock);
    snprintf(report, sizeof report, "write=%d error=%u support=%d error=%u variable=%d error=%u size=%u", wrote,
             (unsigned)writeError, supported, (unsigned)supportError, got, (unsigned)variableError, (unsigned)size);
    pthread_mutex_unlock(&lock);
    return NULL;
}

static EXTENSION_CONTROL_BLOCK kept;

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    char answer[256];
    if (strcmp(ecb->lpszQueryString, "start") == 0) {
        /* The control block itself goes with the call: keep a copy. */
        memcpy(&kept, ecb, sizeof kept);
        pthread_t thread;
        if (pthread_create(&thread, NULL, Late, &kept) != 0)
            return HSE_STATUS_ERROR;
        pthread_detach(thread);
        snprintf(answer, sizeof answer, "started");
    } else {
        pthread_mutex_lock(&lock);
        snprintf(answer, sizeof answer, "%s", report);
        pthread_mutex_unlock(&lock);
    }
    DWORD count = (DWORD)strlen(answer);
    ecb->WriteClient(ecb->ConnID, answer, &count, 0);
    return HSE_STATUS_SUCCESS;
}
