/*
 * deep.dll - overflows its stack inside malloc: it recurses with an
 * allocation at every level, so the stack ends while the C library's
 * allocator runs (its frames go deeper than this file's). A fault there
 * cannot be undone safely, and the server ends with a line on stderr.
 * Built without sanitizers, so that malloc is the C library's.
 */
#include <httpext.h>

#include <stdlib.h>

static int Deep(unsigned depth);
/* Called through a volatile pointer: the compiler may not turn the
 * recursion into a loop. */
static int (*volatile again)(unsigned) = Deep;

static int Deep(unsigned depth)
{
    char* block = malloc(32 + depth % 512);
    if (!block)
        return 0;
    block[0] = (char)depth;
    const int result = again(depth + 1) + block[0];
    free(block);
    return result;
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    (void)ecb;
    return (DWORD)Deep(0);
}
