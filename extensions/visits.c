/*
 * visits.dll - keeps state between requests: a page that counts its visits
 * since the library came into the process.
 *
 *   GET /visits.dll HTTP/1.0   -> "This page has been visited 1 time ..."
 *
 * A library stays loaded until the server ends (or its file is replaced), so
 * a global variable lives as long; workers may run it at the same time.
 */
#include <httpext.h>

#include <stdio.h>

static unsigned long visits;

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    char page[512];
    const unsigned long n = __atomic_add_fetch(&visits, 1, __ATOMIC_SEQ_CST);
    DWORD count = (DWORD)snprintf(page, sizeof page,
                                  "HTTP/1.0 200 OK\r\n"
                                  "Content-Type: text/html\r\n"
                                  "\r\n"
                                  "<!DOCTYPE html>\n"
                                  "<html><head><title>Visits</title></head><body>\n"
                                  "<h1>This page has been visited %lu time%s</h1>\n"
                                  "<p>since the server loaded visits.dll. Reload to count on.</p>\n"
                                  "</body></html>\n",
                                  n, n == 1 ? "" : "s");
    ecb->WriteClient(ecb->ConnID, page, &count, 0);
    return HSE_STATUS_SUCCESS;
}
