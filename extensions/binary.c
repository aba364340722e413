/*
 * binary.dll - writes binary output with zero bytes in several WriteClient
 * calls: bytes 0..99, an empty write, bytes 100..255, then "\0\0end\0".
 */
#include <httpext.h>

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    static const char tail[] = { 0, 0, 'e', 'n', 'd', 0 };
    BYTE all[256];
    DWORD count;
    int i;
    for (i = 0; i < 256; ++i)
        all[i] = (BYTE)i;
    count = 100;
    ecb->WriteClient(ecb->ConnID, all, &count, 0);
    count = 0;
    ecb->WriteClient(ecb->ConnID, all + 100, &count, 0);
    count = 156;
    ecb->WriteClient(ecb->ConnID, all + 100, &count, 0);
    count = sizeof tail;
    ecb->WriteClient(ecb->ConnID, (LPVOID)tail, &count, 0);
    return HSE_STATUS_SUCCESS;
}
