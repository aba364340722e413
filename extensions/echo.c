/*
 * echo.dll - a sample ISAPI extension: answers with a plain-text page that
 * shows what the server handed over. Written in C against include/httpext.h.
 *
 *   GET /echo.dll?a=1 HTTP/1.0            -> Method: GET, Query: a=1, ...
 *   POST /echo.dll (body a=1&b=2)         -> the body and its length
 *
 * It writes a complete response of its own (status line, header, empty line,
 * body) through WriteClient, which the server sends as written.
 */
#include <httpext.h>

#include <stdio.h>
#include <string.h>

static void Write(EXTENSION_CONTROL_BLOCK* ecb, const void* bytes, DWORD count)
{
    ecb->WriteClient(ecb->ConnID, (LPVOID)bytes, &count, 0);
}

static void WriteText(EXTENSION_CONTROL_BLOCK* ecb, const char* text)
{
    Write(ecb, text, (DWORD)strlen(text));
}

static void WriteField(EXTENSION_CONTROL_BLOCK* ecb, const char* name, const char* value)
{
    WriteText(ecb, name);
    WriteText(ecb, ": ");
    WriteText(ecb, value);
    WriteText(ecb, "\n");
}

static void WriteVariable(EXTENSION_CONTROL_BLOCK* ecb, const char* name)
{
    char value[256];
    DWORD size = sizeof value;
    if (ecb->GetServerVariable(ecb->ConnID, (LPSTR)name, value, &size))
        WriteField(ecb, name, value);
    else
        WriteField(ecb, name, "(not available)");
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    char line[160];

    WriteText(ecb, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    WriteField(ecb, "Method", ecb->lpszMethod);
    WriteField(ecb, "Query", ecb->lpszQueryString);
    WriteField(ecb, "Path", ecb->lpszPathInfo);
    WriteField(ecb, "Content-Type", ecb->lpszContentType);
    WriteVariable(ecb, "SCRIPT_NAME");
    WriteVariable(ecb, "REMOTE_HOST");
    WriteVariable(ecb, "REMOTE_ADDR");
    snprintf(line, sizeof line, "Control block: %u bytes, version %u.%u, status %u\n", (unsigned)ecb->cbSize,
             (unsigned)(ecb->dwVersion >> 16), (unsigned)(ecb->dwVersion & 0xFFFF), (unsigned)ecb->dwHttpStatusCode);
    WriteText(ecb, line);
    snprintf(line, sizeof line, "Body: %u of %u bytes\n", (unsigned)ecb->cbAvailable, (unsigned)ecb->cbTotalBytes);
    WriteText(ecb, line);
    /* The body as it came, zero bytes included. */
    if (ecb->lpbData)
        Write(ecb, ecb->lpbData, ecb->cbAvailable);
    return HSE_STATUS_SUCCESS;
}
