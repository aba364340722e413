// The ISAPI extension host: TDataThread::RunExtension and the callbacks.
#include "ExtensionHost.h"

#include "DataThread.h"
#include "Exception.h"
#include "FaultGuard.h"
#include "Failures.h"
#include "Library.h"
#include "Text.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace dorvel {

namespace {

constexpr std::string_view kStatusLine = "HTTP/1.0 200 OK\r\n";

TDataThread* Worker(HCONN conn)
{
    return static_cast<TDataThread*>(conn);
}

// The one way output grows: WriteClient and support code 3 both append here.
void AppendOutput(TDataThread& worker, const void* bytes, size_t count)
{
    worker.ExtOutput.append(static_cast<const char*>(bytes), count);
}

// The file-name part of a path: after its last "\" or ":" (or "/", for a
// main page file given as a native path).
std::string_view ScriptName(std::string_view path)
{
    const size_t separator = path.find_last_of("\\:/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The errno that says why a library's file is not there, or 0 when it is.
int FileStatusError(const std::string& fullPath)
{
    std::error_code error;
    static_cast<void>(std::filesystem::status(fullPath, error));
    return error ? error.value() : 0;
}

struct ExtensionCall {
    PFN_HTTPEXTENSIONPROC Proc;
    EXTENSION_CONTROL_BLOCK* Ecb;
};

void CallExtension(void* argument)
{
    const auto* call = static_cast<ExtensionCall*>(argument);
    call->Proc(call->Ecb);
}

} // namespace

void TDataThread::RunExtension(const std::string& path, const std::string& fullPath, const std::string& data,
                               std::string& response)
{
    DllName = path;
    response.clear();
    // Never unloaded: a later load finds the library in the process, with its
    // global state.
    void* library = LoadLibraryFull(fullPath);
    if (!library) {
        const int error = FileStatusError(fullPath);
        // The error status names the file only; the loader's reason (a
        // missing symbol, a wrong architecture) is for the operator's
        // terminal. A file that is not there is an ordinary 404.
        if (error == 0)
            std::fprintf(stderr, "dorvel-server: cannot load extension: %s\n", LibraryErrorText().c_str());
        throw EDllLoadFailed(path, error);
    }
    const auto proc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(GetProcAddressOf(library, "HttpExtensionProc"));
    if (!proc)
        AssertFailed("Unable to find HttpExtensionProc in DLL: " + path, "DataThread", 302);

    // The texts belong to this worker and stay unchanged during the call; the
    // standard's fields are not const, the extension only reads them.
    EXTENSION_CONTROL_BLOCK ecb;
    std::memset(&ecb, 0, sizeof ecb);
    ecb.cbSize = sizeof ecb;
    ecb.dwVersion = HSE_VERSION;
    ecb.ConnID = static_cast<HCONN>(this);
    ecb.dwHttpStatusCode = 200;
    ecb.lpszMethod = const_cast<char*>(method_.c_str());
    ecb.lpszQueryString = const_cast<char*>(data.c_str());
    ecb.lpszPathInfo = const_cast<char*>(DllName.c_str());
    ecb.lpszPathTranslated = ecb.lpszPathInfo;
    if (method_ == "POST") {
        // The body, zero bytes included; the reader bounds it far below 4 GiB.
        ecb.cbTotalBytes = static_cast<DWORD>(data.size());
        ecb.cbAvailable = ecb.cbTotalBytes;
        ecb.lpbData = reinterpret_cast<LPBYTE>(const_cast<char*>(data.data()));
    }
    ecb.lpszContentType = const_cast<char*>(contentType_.c_str());
    ecb.GetServerVariable = SrvGetServerVariable;
    ecb.WriteClient = SrvWriteClient;
    ecb.ReadClient = SrvReadClient;
    ecb.ServerSupportFunction = SrvServerSupportFunction;

    ExtOutput.clear();
    ExtensionCall call { proc, &ecb };
    int fault = 0;
    try {
        // A processor fault in the extension jumps back here; the worker then
        // fails the request like any other failure and the server serves on.
        fault = RunFaultGuarded(CallExtension, &call);
    } catch (const std::exception& e) {
        throw Exception(Format("Exception in extension %s: %s", path.c_str(), e.what()));
    } catch (...) {
        throw Exception("Exception in extension " + path);
    }
    if (fault != 0)
        throw Exception(std::string(FaultName(fault)) + " in extension " + path);
    // Nobody reads ExtOutput after the call: hand its bytes over, not a copy.
    response = std::move(ExtOutput);
}

extern "C" {

BOOL WINAPI SrvGetServerVariable(HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer, LPDWORD lpdwSize)
{
    try {
        TDataThread* worker = Worker(hConn);
        if (!worker || !lpdwSize)
            return FALSE;
        const std::string_view name = lpszVariableName ? lpszVariableName : "";
        std::string_view value;
        if (SameTextAscii(name, "SCRIPT_NAME"))
            value = ScriptName(worker->DllName);
        else if (SameTextAscii(name, "REMOTE_HOST"))
            value = worker->RemoteHost;
        else if (SameTextAscii(name, "REMOTE_ADDR"))
            value = worker->RemoteAddr;
        else
            return FALSE;
        if (lpvBuffer && value.size() < *lpdwSize) {
            std::memcpy(lpvBuffer, value.data(), value.size());
            static_cast<char*>(lpvBuffer)[value.size()] = '\0';
            *lpdwSize = static_cast<DWORD>(value.size());
            return TRUE;
        }
        *lpdwSize = static_cast<DWORD>(value.size() + 1);
        // Last, so that nothing between here and the extension changes errno.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    } catch (...) {
        return FALSE;
    }
}

BOOL WINAPI SrvWriteClient(HCONN ConnID, LPVOID Buffer, LPDWORD lpdwBytes, DWORD)
{
    try {
        TDataThread* worker = Worker(ConnID);
        if (!worker || !lpdwBytes)
            return FALSE;
        if (Buffer)
            AppendOutput(*worker, Buffer, *lpdwBytes);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

BOOL WINAPI SrvReadClient(HCONN, LPVOID, LPDWORD)
{
    return FALSE;
}

BOOL WINAPI SrvServerSupportFunction(HCONN hConn, DWORD dwHSERRequest, LPVOID, LPDWORD, LPDWORD)
{
    try {
        TDataThread* worker = Worker(hConn);
        if (!worker || dwHSERRequest != HSE_REQ_SEND_RESPONSE_HEADER)
            return FALSE;
        // Always this status line: neither the status nor the header text the
        // extension passes reaches the response.
        AppendOutput(*worker, kStatusLine.data(), kStatusLine.size());
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

} // extern "C"

} // namespace dorvel
