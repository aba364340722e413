/*
 * form.dll - the server's callbacks behind an HTML form: the status line
 * through ServerSupportFunction, the client's address through
 * GetServerVariable, and a POST body from lpbData.
 *
 *   GET /form.dll HTTP/1.0             -> a page with a form
 *   POST /form.dll (body name=Ada)     -> the same page, showing the body
 */
#include <httpext.h>

#include <string.h>

static void WriteText(EXTENSION_CONTROL_BLOCK* ecb, const char* text)
{
    DWORD count = (DWORD)strlen(text);
    ecb->WriteClient(ecb->ConnID, (LPVOID)text, &count, 0);
}

/* Writes the bytes with <, >, & and " as HTML entities: a body is the
   client's text and must never become markup. */
static void WriteEscaped(EXTENSION_CONTROL_BLOCK* ecb, const unsigned char* bytes, DWORD size)
{
    DWORD i;
    for (i = 0; i < size; ++i) {
        char one[2] = { (char)bytes[i], 0 };
        switch (bytes[i]) {
        case '<': WriteText(ecb, "&lt;"); break;
        case '>': WriteText(ecb, "&gt;"); break;
        case '&': WriteText(ecb, "&amp;"); break;
        case '"': WriteText(ecb, "&quot;"); break;
        case 0: WriteText(ecb, "\\0"); break;
        default: WriteText(ecb, one); break;
        }
    }
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    char address[64];
    DWORD size = sizeof address;

    /* The server writes "HTTP/1.0 200 OK" and its line end; the rest of the
       head is ours. */
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, NULL, NULL, NULL);
    WriteText(ecb, "Content-Type: text/html\r\n\r\n");
    WriteText(ecb, "<!DOCTYPE html>\n<html><head><title>Form</title></head><body>\n<h1>A form</h1>\n");
    WriteText(ecb, "<form method=\"post\" action=\"\"><input name=\"name\" value=\"Ada\"> "
                   "<button>Send</button></form>\n");
    if (strcmp(ecb->lpszMethod, "POST") == 0) {
        WriteText(ecb, "<p>You sent: <code>");
        if (ecb->lpbData)
            WriteEscaped(ecb, ecb->lpbData, ecb->cbAvailable);
        WriteText(ecb, "</code></p>\n");
    }
    if (ecb->GetServerVariable(ecb->ConnID, (LPSTR) "REMOTE_ADDR", address, &size)) {
        WriteText(ecb, "<p>From ");
        WriteEscaped(ecb, (const unsigned char*)address, (DWORD)strlen(address));
        WriteText(ecb, ".</p>\n");
    }
    WriteText(ecb, "</body></html>\n");
    return HSE_STATUS_SUCCESS;
}
