/*
 * crash.dll - raises a processor fault after writing some output. The query
 * picks the fault: empty for an access violation (a store through a null
 * pointer), "fpe" for an integer division by zero, "ill" for an illegal
 * instruction, "strlen" for a bad pointer handed to the C library's strlen.
 * "fwrite" and "syslog" hand a bad pointer to C library calls that copy it
 * with a lock held (stdout's, syslog's): the copy faults in the same
 * lock-free routine as "strlen", but with the C library's frame between.
 * Built without sanitizers, so that the fault is a real one.
 */
#include <httpext.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

/* volatile: the compiler may neither see through nor drop the accesses. */
static volatile int* volatile nowhere = 0;
static volatile int zero = 0;
static volatile int dividend = 1000;
static const char* volatile badText = (const char*)16;

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    static const char partial[] = "partial output";
    DWORD count = sizeof partial - 1;
    ecb->WriteClient(ecb->ConnID, (LPVOID)partial, &count, 0);

    if (strcmp(ecb->lpszQueryString, "fpe") == 0) {
#if defined(__x86_64__) || defined(__i386__)
        /* Not 1 / x: that compiles to a comparison, not a division. */
        volatile int quotient = dividend / zero;
        (void)quotient;
#else
        raise(SIGFPE); /* integer division does not trap here */
#endif
    } else if (strcmp(ecb->lpszQueryString, "ill") == 0) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_trap(); /* ud2 */
#else
        raise(SIGILL);
#endif
    } else if (strcmp(ecb->lpszQueryString, "strlen") == 0) {
        volatile size_t length = strlen(badText);
        (void)length;
    } else if (strcmp(ecb->lpszQueryString, "fwrite") == 0) {
        fwrite(badText, 1, 100, stdout);
    } else if (strcmp(ecb->lpszQueryString, "syslog") == 0) {
        syslog(LOG_USER | LOG_INFO, "%s", badText);
    } else {
        *nowhere = 1;
    }
    return HSE_STATUS_SUCCESS;
}
