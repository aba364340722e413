// The ISAPI extension host: RunExtension and the callbacks.
#include "ExtensionHost.h"

#include "Exception.h"
#include "FaultGuard.h"
#include "ForeignCode.h"
#include "Failures.h"
#include "HandleTable.h"
#include "Library.h"
#include "Text.h"

#include <algorithm>
#include <cstring>
#include <cxxabi.h>
#include <string_view>

namespace dorvel {

namespace {

constexpr std::string_view kStatusLine = "HTTP/1.0 200 OK\r\n";

// Every extension library loaded so far. Never destroyed: workers may still
// run extensions while the process ends.
TLibraryCopies& Extensions()
{
    static auto* copies = new TLibraryCopies("HttpExtensionProc");
    return *copies;
}

// One HttpExtensionProc call's own record: all that its callbacks may read or
// change.
struct TExtensionCall {
    // The request; unchanged during the call.
    const TExchange& Exchange;
    // The extension's path as routed.
    std::string_view Path;
    // What the extension has written so far.
    std::string Output;
};

// The ConnID an extension gets: a checked handle of its call's record, never
// the record itself, so that a call made after HttpExtensionProc has
// returned reaches nothing.
THandleTable<TExtensionCall>& Connections()
{
    static auto* table = new THandleTable<TExtensionCall>;
    return *table;
}

// The handle of one extension call, closed however the call ends.
class ConnectionHandle {
public:
    explicit ConnectionHandle(TExtensionCall& call) : handle_(Connections().Open(&call)) {}
    ~ConnectionHandle() { Close(); }
    ConnectionHandle(const ConnectionHandle&) = delete;
    ConnectionHandle& operator=(const ConnectionHandle&) = delete;
    HCONN Id() const { return handle_; }
    // From here on no callback reaches the call; one running is waited for.
    void Close()
    {
        if (handle_)
            Connections().Close(handle_);
        handle_ = nullptr;
    }

private:
    HCONN handle_;
};

// A callback's answer: work(call) for a handle whose call is running; FALSE
// with ERROR_INVALID_PARAMETER for any other handle. Nothing escapes to the
// extension but the forced unwind of a thread that ends, which must pass.
template <typename Work>
DORVEL_PASSES_FORCED_UNWIND BOOL Answer(HCONN conn, Work&& work)
{
    try {
        BOOL answer = FALSE;
        if (!Connections().Use(conn, [&](TExtensionCall& call) { answer = work(call); })) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return answer;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return FALSE;
    }
}

// The one way output grows: WriteClient and support code 3 both append here.
// The bytes are the extension's: a bad pointer faults inside CopyForeign, and
// the jump back leaves Output whole (it owns every byte it has taken), so
// nothing is lost. Taken in pieces, so that a count far beyond the buffer
// never reserves more than the bytes that are really there.
void AppendOutput(TExtensionCall& call, const void* bytes, size_t count)
{
    constexpr size_t kPiece = 64 * 1024;
    const auto* from = static_cast<const char*>(bytes);
    for (size_t done = 0; done < count;) {
        const size_t piece = std::min(kPiece, count - done);
        const size_t at = call.Output.size();
        call.Output.resize(at + piece);
        CopyForeign(call.Output.data() + at, from + done, piece);
        done += piece;
    }
}

// The file-name part of a path: after its last "\" or ":" (or "/", for a
// main page file given as a native path).
std::string_view ScriptName(std::string_view path)
{
    const size_t separator = path.find_last_of("\\:/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

struct EntryCall {
    PFN_HTTPEXTENSIONPROC Proc;
    EXTENSION_CONTROL_BLOCK* Ecb;
};

void CallExtension(void* argument)
{
    const auto* call = static_cast<EntryCall*>(argument);
    call->Proc(call->Ecb);
}

} // namespace

DORVEL_PASSES_FORCED_UNWIND std::string RunExtension(const TExchange& exchange, const std::string& path,
                                                     const std::string& fullPath)
{
    // A private copy per version of the file, never unloaded: a later request
    // finds it with its global state; a replaced file starts afresh.
    const TLibraryLoad load = Extensions().Load(fullPath);
    if (!load.Copy) {
        // The error status names the file only; the loader's reason (a
        // missing symbol, a wrong architecture) is for the operator's
        // terminal. A file that is not there is an ordinary 404.
        throw EDllLoadFailed(path, load.Error,
                             load.Error == 0 && !load.LoaderText.empty() ? "cannot load extension: " + load.LoaderText
                                                                         : std::string());
    }
    const TLibraryCopy& library = *load.Copy;
    if (!library.Entry)
        AssertFailed("Unable to find HttpExtensionProc in DLL: " + path, "DataThread", 302);
    const auto proc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(library.Entry);

    TExtensionCall call { exchange, path, {} };
    ConnectionHandle connection(call);
    // The texts belong to the exchange and stay unchanged during the call;
    // the standard's fields are not const, the extension only reads them.
    const Request& request = exchange.Request;
    EXTENSION_CONTROL_BLOCK ecb;
    std::memset(&ecb, 0, sizeof ecb);
    ecb.cbSize = sizeof ecb;
    ecb.dwVersion = HSE_VERSION;
    ecb.ConnID = connection.Id();
    ecb.dwHttpStatusCode = 200;
    ecb.lpszMethod = const_cast<char*>(request.Method.c_str());
    ecb.lpszQueryString = const_cast<char*>(request.Data.c_str());
    ecb.lpszPathInfo = const_cast<char*>(path.c_str());
    ecb.lpszPathTranslated = ecb.lpszPathInfo;
    // The body, zero bytes included; the reader bounds it far below 4 GiB.
    // A POST's is its Data; any other method's, when its Content-Length
    // declared one, its Body, so that an extension handling PUT or PATCH
    // gets it the same way.
    const bool post = request.Method == "POST";
    const std::string& body = post ? request.Data : request.Body;
    if (post || !body.empty()) {
        ecb.cbTotalBytes = static_cast<DWORD>(body.size());
        ecb.cbAvailable = ecb.cbTotalBytes;
        ecb.lpbData = reinterpret_cast<LPBYTE>(const_cast<char*>(body.data()));
    }
    ecb.lpszContentType = const_cast<char*>(request.ContentType.c_str());
    ecb.GetServerVariable = SrvGetServerVariable;
    ecb.WriteClient = SrvWriteClient;
    ecb.ReadClient = SrvReadClient;
    ecb.ServerSupportFunction = SrvServerSupportFunction;

    EntryCall entry { proc, &ecb };
    const std::string running = "extension " + path;
    int fault = 0;
    // Named by the end handlers should the extension end the process.
    const ForeignCallMark mark(running.c_str());
    try {
        // A processor fault in the extension's own code jumps back here; the
        // worker then fails the request like any other failure and the server
        // serves on. A fault elsewhere ends the process.
        fault = RunFaultGuarded(CallExtension, &entry, library.Code, running.c_str());
    } catch (const abi::__forced_unwind&) {
        throw; // the extension ended this thread: the worker reports it
    } catch (const std::exception& e) {
        throw Exception(Format("Exception in extension %s: %s", path.c_str(), e.what()));
    } catch (...) {
        throw Exception("Exception in extension " + path);
    }
    // A thread the extension started may still call back: the output is this
    // function's alone once the handle is closed.
    connection.Close();
    if (fault != 0)
        throw Exception(std::string(FaultName(fault)) + " in extension " + path);
    // Nobody reads the output after the call: hand its bytes over, not a copy.
    return std::move(call.Output);
}

extern "C" {

BOOL WINAPI SrvGetServerVariable(HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer, LPDWORD lpdwSize)
{
    return Answer(hConn, [&](TExtensionCall& call) -> BOOL {
        if (!lpdwSize)
            return FALSE;
        const std::string_view name = lpszVariableName
            ? std::string_view(lpszVariableName, ForeignLength(lpszVariableName))
            : std::string_view();
        std::string_view value;
        if (SameTextAscii(name, "SCRIPT_NAME"))
            value = ScriptName(call.Path);
        else if (SameTextAscii(name, "REMOTE_HOST"))
            value = call.Exchange.RemoteHost;
        else if (SameTextAscii(name, "REMOTE_ADDR"))
            value = call.Exchange.RemoteAddr;
        else
            return FALSE;
        DWORD size = 0;
        CopyForeign(&size, lpdwSize, sizeof size);
        if (lpvBuffer && value.size() < size) {
            static const char zero = '\0';
            CopyForeign(lpvBuffer, value.data(), value.size());
            CopyForeign(static_cast<char*>(lpvBuffer) + value.size(), &zero, 1);
            size = static_cast<DWORD>(value.size());
            CopyForeign(lpdwSize, &size, sizeof size);
            return TRUE;
        }
        size = static_cast<DWORD>(value.size() + 1);
        CopyForeign(lpdwSize, &size, sizeof size);
        // Last, so that nothing between here and the extension changes errno.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    });
}

BOOL WINAPI SrvWriteClient(HCONN ConnID, LPVOID Buffer, LPDWORD lpdwBytes, DWORD)
{
    return Answer(ConnID, [&](TExtensionCall& call) -> BOOL {
        if (!lpdwBytes)
            return FALSE;
        DWORD count = 0;
        CopyForeign(&count, lpdwBytes, sizeof count);
        if (Buffer)
            AppendOutput(call, Buffer, count);
        return TRUE;
    });
}

BOOL WINAPI SrvReadClient(HCONN, LPVOID, LPDWORD)
{
    return FALSE;
}

BOOL WINAPI SrvServerSupportFunction(HCONN hConn, DWORD dwHSERRequest, LPVOID, LPDWORD, LPDWORD)
{
    return Answer(hConn, [&](TExtensionCall& call) -> BOOL {
        if (dwHSERRequest != HSE_REQ_SEND_RESPONSE_HEADER)
            return FALSE;
        // Always this status line: neither the status nor the header text the
        // extension passes reaches the response.
        call.Output.append(kStatusLine);
        return TRUE;
    });
}

} // extern "C"

} // namespace dorvel
