/* unresolved.dll - calls a function that no library provides: the loader
 * refuses it ("undefined symbol: helper"), and the operator's terminal says so. */
#include <httpext.h>

DWORD helper(void);

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    (void)ecb;
    return helper();
}
