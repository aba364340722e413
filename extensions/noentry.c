/* noentry.dll - a library without HttpExtensionProc: the server refuses it. */
#include <httpext.h>

#include <string.h>

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer)
{
    pVer->dwExtensionVersion = HSE_VERSION;
    strcpy(pVer->lpszExtensionDesc, "no entry point");
    return TRUE;
}
