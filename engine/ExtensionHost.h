// The ISAPI extension host: RunExtension and the four callbacks it hands
// to the extension in its control block.
//
// The callbacks are C entry points: nothing escapes them but the forced
// unwind of a thread that ends; a failure inside answers FALSE. The
// connection handle is a checked handle of one HttpExtensionProc call's own
// record (its exchange and the output gathered so far): a handle whose call
// has ended (or any other value) answers FALSE with the last error
// ERROR_INVALID_PARAMETER and touches nothing. Each callback touches only its
// own call's record, and the extension's memory only through CopyForeign
// (FaultGuard.h). Refusals are answers, never reported or logged.
#pragma once

#include "Exchange.h"
#include "httpext.h"

#include <string>

namespace dorvel {

// Loads the extension at fullPath (path is its path as routed, for the
// messages and SCRIPT_NAME), calls its HttpExtensionProc once and returns
// all it wrote. Throws the load and look-up assertions (lines 300 and 302;
// the loader's reason for a file it refused travels in EDllLoadFailed's
// Note, for the terminal), and a failure naming the extension when it faults
// or throws. A forced unwind (the extension ended the thread) passes through.
std::string RunExtension(const TExchange& exchange, const std::string& path, const std::string& fullPath);

extern "C" {

// SCRIPT_NAME (the file-name part of the extension's path as routed), REMOTE_HOST
// (RemoteHost) or REMOTE_ADDR (RemoteAddr, dotted); the name's ASCII letters
// compared without case. When value and terminating zero fit *lpdwSize bytes: copies both, sets
// *lpdwSize to the value's length without the zero, answers TRUE. Otherwise
// copies nothing, sets *lpdwSize to the length plus one, sets the last error
// to ERROR_INSUFFICIENT_BUFFER and answers FALSE (a null buffer fits nothing).
// Any other name, or a null size pointer: FALSE, nothing changed.
BOOL WINAPI SrvGetServerVariable(HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer, LPDWORD lpdwSize);

// Appends exactly *lpdwBytes bytes of Buffer to the output, zero bytes
// included, and answers TRUE; *lpdwBytes is left unchanged. A null buffer
// appends nothing (TRUE); a null byte-count pointer answers FALSE.
BOOL WINAPI SrvWriteClient(HCONN ConnID, LPVOID Buffer, LPDWORD lpdwBytes, DWORD dwReserved);

// Always FALSE: posted data reaches an extension only through the control
// block. Nothing is read and nothing written.
BOOL WINAPI SrvReadClient(HCONN ConnID, LPVOID lpvBuffer, LPDWORD lpdwSize);

// HSE_REQ_SEND_RESPONSE_HEADER (3): appends "HTTP/1.0 200 OK\r\n" to the
// output, whatever status and headers are passed, and answers TRUE. Every
// other code: FALSE, nothing changed.
BOOL WINAPI SrvServerSupportFunction(HCONN hConn, DWORD dwHSERRequest, LPVOID lpvBuffer, LPDWORD lpdwSize,
                                     LPDWORD lpdwDataType);

} // extern "C"

} // namespace dorvel
