/*
 * picture.dll - binary output: a 64 x 64 colour picture as a BMP file, whose
 * bytes hold many zeros, written in several WriteClient calls.
 *
 *   GET /picture.dll HTTP/1.0   -> HTTP/1.0 200 OK, Content-Type: image/bmp
 *   GET /picture.dll?7          -> the same picture, its colours turned by 7
 *
 * WriteClient sends exactly the count it is given, zero bytes included.
 */
#include <httpext.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kSide = 64, kPixelBytes = kSide * kSide * 3, kFileBytes = 54 + kPixelBytes };

static void Put16(unsigned char* at, unsigned value)
{
    at[0] = (unsigned char)(value & 0xFF);
    at[1] = (unsigned char)(value >> 8 & 0xFF);
}

static void Put32(unsigned char* at, unsigned long value)
{
    Put16(at, (unsigned)(value & 0xFFFF));
    Put16(at + 2, (unsigned)(value >> 16 & 0xFFFF));
}

static void Write(EXTENSION_CONTROL_BLOCK* ecb, const void* bytes, DWORD count)
{
    ecb->WriteClient(ecb->ConnID, (LPVOID)bytes, &count, 0);
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    unsigned char header[54] = { 'B', 'M' };
    unsigned char row[kSide * 3];
    char head[128];
    const unsigned turn = (unsigned)strtoul(ecb->lpszQueryString, NULL, 10);
    int x, y;

    /* File header, then a BITMAPINFOHEADER: 24 bits a pixel, rows bottom up. */
    Put32(header + 2, kFileBytes);
    Put32(header + 10, 54);
    Put32(header + 14, 40);
    Put32(header + 18, kSide);
    Put32(header + 22, kSide);
    Put16(header + 26, 1);
    Put16(header + 28, 24);
    Put32(header + 34, kPixelBytes);

    snprintf(head, sizeof head, "HTTP/1.0 200 OK\r\nContent-Type: image/bmp\r\nContent-Length: %d\r\n\r\n", kFileBytes);
    Write(ecb, head, (DWORD)strlen(head));
    Write(ecb, header, sizeof header);
    for (y = 0; y < kSide; ++y) {
        for (x = 0; x < kSide; ++x) {
            row[x * 3] = (unsigned char)((x * 4 + turn) & 0xFF);     /* blue */
            row[x * 3 + 1] = (unsigned char)((y * 4 + turn) & 0xFF); /* green */
            row[x * 3 + 2] = (unsigned char)(x == y ? 255 : 0);      /* red */
        }
        Write(ecb, row, sizeof row);
    }
    return HSE_STATUS_SUCCESS;
}
