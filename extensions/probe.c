/*
 * probe.dll - calls the server's callbacks as its query says and writes what
 * they answered, for the tests. The query is a list of commands separated by
 * ";", arguments by ","; "%XX" in a text stands for the byte XX:
 *
 *   var,NAME,SIZE     GetServerVariable with a buffer of SIZE bytes ("null":
 *                     no size pointer) -> "var NAME SIZE: TRUE size=N value=V"
 *                     or "var NAME SIZE: FALSE size=N error=E untouched=yes|no"
 *   write,TEXT,COUNT  "<", then WriteClient(TEXT, COUNT), then ">=TRUE count=N"
 *   writenull,TEXT    WriteClient with a null byte-count pointer
 *   writenobuf,COUNT  WriteClient with a null buffer
 *   support,CODE      "{", ServerSupportFunction(CODE) with a status and a
 *                     header text, then "}=TRUE"
 *   read,SIZE         ReadClient -> "read=FALSE size=N"
 *
 * Each command's report ends with "\n". An empty query writes nothing.
 */
#define _POSIX_C_SOURCE 200809L /* strtok_r, strdup */

#include <httpext.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Write(EXTENSION_CONTROL_BLOCK* ecb, const void* bytes, DWORD count)
{
    ecb->WriteClient(ecb->ConnID, (LPVOID)bytes, &count, 0);
}

static void WriteText(EXTENSION_CONTROL_BLOCK* ecb, const char* text)
{
    Write(ecb, text, (DWORD)strlen(text));
}

static const char* Answer(BOOL answer)
{
    return answer ? "TRUE" : "FALSE";
}

/* Decodes %XX in place; returns the decoded length. */
static size_t Decode(char* text)
{
    char* out = text;
    const char* in = text;
    while (*in) {
        if (in[0] == '%' && in[1] && in[2]) {
            char hex[3] = { in[1], in[2], 0 };
            *out++ = (char)strtol(hex, NULL, 16);
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    return (size_t)(out - text);
}

static void Variable(EXTENSION_CONTROL_BLOCK* ecb, char* name, const char* sizeText)
{
    char buffer[300];
    char report[600];
    const int nullSize = strcmp(sizeText, "null") == 0;
    DWORD size = nullSize ? 0 : (DWORD)strtoul(sizeText, NULL, 10);
    BOOL answer;
    memset(buffer, '#', sizeof buffer);
    SetLastError(0);
    answer = ecb->GetServerVariable(ecb->ConnID, name, buffer, nullSize ? NULL : &size);
    if (answer)
        snprintf(report, sizeof report, "var %s %s: TRUE size=%u value=%s\n", name, sizeText, (unsigned)size, buffer);
    else
        snprintf(report, sizeof report, "var %s %s: FALSE size=%u error=%u untouched=%s\n", name, sizeText,
                 (unsigned)size, (unsigned)GetLastError(), buffer[0] == '#' ? "yes" : "no");
    WriteText(ecb, report);
}

static void Command(EXTENSION_CONTROL_BLOCK* ecb, char* command)
{
    char report[200];
    char* saved = NULL;
    const char* verb = strtok_r(command, ",", &saved);
    char* first = strtok_r(NULL, ",", &saved);
    char* second = strtok_r(NULL, ",", &saved);
    if (!verb)
        return;
    if (strcmp(verb, "var") == 0 && first && second) {
        Variable(ecb, first, second);
    } else if (strcmp(verb, "write") == 0 && first && second) {
        DWORD count = (DWORD)strtoul(second, NULL, 10);
        BOOL answer;
        Decode(first);
        WriteText(ecb, "<");
        answer = ecb->WriteClient(ecb->ConnID, first, &count, 0);
        snprintf(report, sizeof report, ">=%s count=%u\n", Answer(answer), (unsigned)count);
        WriteText(ecb, report);
    } else if (strcmp(verb, "writenull") == 0 && first) {
        BOOL answer;
        WriteText(ecb, "<");
        answer = ecb->WriteClient(ecb->ConnID, first, NULL, 0);
        snprintf(report, sizeof report, ">=%s\n", Answer(answer));
        WriteText(ecb, report);
    } else if (strcmp(verb, "writenobuf") == 0 && first) {
        DWORD count = (DWORD)strtoul(first, NULL, 10);
        BOOL answer;
        WriteText(ecb, "<");
        answer = ecb->WriteClient(ecb->ConnID, NULL, &count, 0);
        snprintf(report, sizeof report, ">=%s count=%u\n", Answer(answer), (unsigned)count);
        WriteText(ecb, report);
    } else if (strcmp(verb, "support") == 0 && first) {
        static char status[] = "302 Moved";
        static char headers[] = "Content-Type: text/plain\r\n\r\n";
        DWORD size = sizeof status - 1;
        BOOL answer;
        WriteText(ecb, "{");
        answer = ecb->ServerSupportFunction(ecb->ConnID, (DWORD)strtoul(first, NULL, 10), status, &size,
                                            (LPDWORD)headers);
        snprintf(report, sizeof report, "}=%s\n", Answer(answer));
        WriteText(ecb, report);
    } else if (strcmp(verb, "read") == 0 && first) {
        char buffer[64];
        DWORD size = (DWORD)strtoul(first, NULL, 10);
        BOOL answer = ecb->ReadClient(ecb->ConnID, buffer, &size);
        snprintf(report, sizeof report, "read=%s size=%u\n", Answer(answer), (unsigned)size);
        WriteText(ecb, report);
    } else {
        WriteText(ecb, "unknown command\n");
    }
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    char* query = strdup(ecb->lpszQueryString);
    char* saved = NULL;
    char* command;
    if (!query)
        return HSE_STATUS_ERROR;
    for (command = strtok_r(query, ";", &saved); command; command = strtok_r(NULL, ";", &saved))
        Command(ecb, command);
    free(query);
    return HSE_STATUS_SUCCESS;
}
