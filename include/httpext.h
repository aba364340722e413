/*
 * httpext.h - the ISAPI 1.0 extension interface of Dorvel Server.
 *
 * Our own header, written from the published ISAPI 1.0 names and layout, so that
 * extension sources written for the standard build here unchanged. Usable from C
 * and C++. An extension is a shared object whose file name ends in ".dll"; it
 * exports HttpExtensionProc with C linkage (the declaration below gives it that
 * linkage and default visibility). The server never calls GetExtensionVersion or
 * TerminateExtension; they are declared for sources that define them anyway.
 *
 * Types keep the standard's sizes where they matter to data: DWORD is 32-bit
 * unsigned, BOOL an int. Pointers are the platform's, so cbSize is
 * sizeof(EXTENSION_CONTROL_BLOCK) on this platform (192 bytes on 64-bit Linux,
 * 144 with 32-bit pointers as on 32-bit Windows).
 */
#ifndef DORVEL_HTTPEXT_H
#define DORVEL_HTTPEXT_H

#include <errno.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef WINAPI
#define WINAPI
#endif

typedef uint32_t DWORD;
typedef int BOOL;
typedef unsigned char BYTE;
typedef char CHAR;
typedef BYTE* LPBYTE;
typedef void* LPVOID;
typedef char* LPSTR;
typedef DWORD* LPDWORD;
typedef LPVOID HCONN;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Version of the interface the server implements: 1.0. */
#define HSE_VERSION_MAJOR 1
#define HSE_VERSION_MINOR 0
#define HSE_VERSION ((DWORD)((HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR))

#define HSE_LOG_BUFFER_LEN 80
#define HSE_MAX_EXT_DLL_NAME_LEN 256

/* Results of HttpExtensionProc (the server does not look at them). */
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_PENDING 3
#define HSE_STATUS_ERROR 4

/* Request codes of ServerSupportFunction; the server serves only code 3. */
#define HSE_REQ_BASE 0
#define HSE_REQ_SEND_URL_REDIRECT_RESP (HSE_REQ_BASE + 1)
#define HSE_REQ_SEND_URL (HSE_REQ_BASE + 2)
#define HSE_REQ_SEND_RESPONSE_HEADER (HSE_REQ_BASE + 3)
#define HSE_REQ_DONE_WITH_SESSION (HSE_REQ_BASE + 4)
#define HSE_REQ_END_RESERVED 1000

/* Last-error codes: a callback's connection handle is not (or no longer) that
 * of a running call; GetServerVariable's buffer is too small. */
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122

/*
 * The calling thread's last-error code. On Linux it lives in errno, so the code
 * that a callback sets must be read right after the callback returns.
 */
static inline DWORD GetLastError(void)
{
    return (DWORD)errno;
}

static inline void SetLastError(DWORD code)
{
    errno = (int)code;
}

typedef struct _HSE_VERSION_INFO {
    DWORD dwExtensionVersion;
    CHAR lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
} HSE_VERSION_INFO, *LPHSE_VERSION_INFO;

typedef BOOL(WINAPI* PFN_GETSERVERVARIABLE)(HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer,
                                            LPDWORD lpdwSize);
typedef BOOL(WINAPI* PFN_WRITECLIENT)(HCONN ConnID, LPVOID Buffer, LPDWORD lpdwBytes, DWORD dwReserved);
typedef BOOL(WINAPI* PFN_READCLIENT)(HCONN ConnID, LPVOID lpvBuffer, LPDWORD lpdwSize);
typedef BOOL(WINAPI* PFN_SERVERSUPPORTFUNCTION)(HCONN hConn, DWORD dwHSERRequest, LPVOID lpvBuffer,
                                                LPDWORD lpdwSize, LPDWORD lpdwDataType);

typedef struct _EXTENSION_CONTROL_BLOCK {
    DWORD cbSize;                          /* size of this record */
    DWORD dwVersion;                       /* HSE_VERSION */
    HCONN ConnID;                          /* the connection, passed back to every callback */
    DWORD dwHttpStatusCode;                /* 200 */
    CHAR lpszLogData[HSE_LOG_BUFFER_LEN];  /* empty */
    LPSTR lpszMethod;                      /* the request's method, upper-cased */
    LPSTR lpszQueryString;                 /* the query, or for a POST the body */
    LPSTR lpszPathInfo;                    /* the extension's path as requested */
    LPSTR lpszPathTranslated;              /* the same text */
    DWORD cbTotalBytes;                    /* length of the POST body */
    DWORD cbAvailable;                     /* the same: the whole body is in lpbData */
    LPBYTE lpbData;                        /* the POST body */
    LPSTR lpszContentType;                 /* the request's Content-Type, or "" */

    PFN_GETSERVERVARIABLE GetServerVariable;
    PFN_WRITECLIENT WriteClient;
    PFN_READCLIENT ReadClient;
    PFN_SERVERSUPPORTFUNCTION ServerSupportFunction;
} EXTENSION_CONTROL_BLOCK, *LPEXTENSION_CONTROL_BLOCK;

typedef BOOL(WINAPI* PFN_GETEXTENSIONVERSION)(HSE_VERSION_INFO* pVer);
typedef DWORD(WINAPI* PFN_HTTPEXTENSIONPROC)(EXTENSION_CONTROL_BLOCK* pECB);
typedef BOOL(WINAPI* PFN_TERMINATEEXTENSION)(DWORD dwFlags);

#if defined(__GNUC__)
#define DORVEL_HSE_EXPORT __attribute__((visibility("default")))
#else
#define DORVEL_HSE_EXPORT
#endif

/* The extension's entry points, as an extension defines them. */
DORVEL_HSE_EXPORT BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer);
DORVEL_HSE_EXPORT DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB);
DORVEL_HSE_EXPORT BOOL WINAPI TerminateExtension(DWORD dwFlags);

#ifdef __cplusplus
}
#endif

#endif /* DORVEL_HTTPEXT_H */
