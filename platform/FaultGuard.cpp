#include "FaultGuard.h"

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/lib-names.h>
#include <iterator>
#include <link.h>
#include <mutex>
#include <ucontext.h>
#include <unistd.h>

// The unwinder's own look-up of a function's call frame record: the only
// place that knows where the C library's unexported string routines end.
struct DorvelEhBases {
    void* tbase;
    void* dbase;
    void* func;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, DorvelEhBases* bases);

namespace dorvel {

namespace {

// The C library's functions that take no lock and keep no state: where a bad
// pointer from foreign code lands most often, and where a fault leaves
// nothing half-done. A fault in one of them counts as the caller's own.
constexpr const char* kLockFreeLibraryFunctions[] = {
    "memcpy", "memmove", "mempcpy", "memset", "memcmp", "bcmp", "memchr", "memrchr", "rawmemchr",
    "strlen", "strnlen", "strcpy", "strncpy", "stpcpy", "stpncpy", "strcat", "strncat",
    "strcmp", "strncmp", "strchr", "strrchr", "strchrnul", "strspn", "strcspn", "strpbrk", "strstr",
    "__memcpy_chk", "__memmove_chk", "__mempcpy_chk", "__memset_chk", "__strcpy_chk", "__stpcpy_chk",
    "__strncpy_chk", "__stpncpy_chk", "__strcat_chk", "__strncat_chk",
};
constexpr size_t kLibraryRangeCapacity = std::size(kLockFreeLibraryFunctions);

constexpr int kSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL };

struct GuardFrame {
    sigjmp_buf jump;
    GuardFrame* outer;
    std::span<const CodeRange> ownCode;
    const char* what;
};

thread_local GuardFrame* currentFrame = nullptr;
thread_local bool faultRecovered = false;

// Filled once, before the first guarded call; only read afterwards, also
// from the signal handler.
struct LibraryFunctions {
    CodeRange ranges[kLibraryRangeCapacity];
    size_t count = 0;
    void* (*memcpy)(void*, const void*, size_t) = nullptr;
    size_t (*strlen)(const char*) = nullptr;
};
LibraryFunctions library;

uint32_t Read32(const uint8_t* p)
{
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void SkipLeb128(const uint8_t*& p)
{
    while (*p++ & 0x80) {
    }
}

// Bytes of a fixed-size pointer encoding (DW_EH_PE_*), 0 for any other.
size_t EncodedSize(uint8_t encoding)
{
    switch (encoding & 0x0F) {
    case 0x00: return sizeof(void*);
    case 0x02: case 0x0A: return 2;
    case 0x03: case 0x0B: return 4;
    case 0x04: case 0x0C: return 8;
    default: return 0;
    }
}

// How a common information entry encodes its functions' addresses, or -1.
int FdeEncoding(const uint8_t* cie)
{
    if (Read32(cie) == 0xFFFFFFFFu)
        return -1;
    const uint8_t* p = cie + 8;
    const uint8_t version = *p++;
    const char* augmentation = reinterpret_cast<const char*>(p);
    p += std::strlen(augmentation) + 1;
    if (augmentation[0] == 'e' && augmentation[1] == 'h')
        p += sizeof(void*);
    SkipLeb128(p); // code alignment
    SkipLeb128(p); // data alignment
    if (version == 1)
        ++p;
    else
        SkipLeb128(p);
    if (augmentation[0] != 'z')
        return 0x00;
    SkipLeb128(p);
    for (const char* a = augmentation + 1; *a; ++a) {
        switch (*a) {
        case 'R':
            return *p;
        case 'P': {
            const size_t size = EncodedSize(*p++);
            if (size == 0)
                return -1;
            p += size;
            break;
        }
        case 'L':
            ++p;
            break;
        case 'S': case 'B': case 'G':
            break;
        default:
            return -1;
        }
    }
    return 0x00;
}

// The whole function around address, from its call frame record.
bool FunctionAround(void* address, CodeRange& range)
{
    DorvelEhBases bases {};
    const auto* fde = static_cast<const uint8_t*>(_Unwind_Find_FDE(address, &bases));
    if (!fde || Read32(fde) == 0xFFFFFFFFu)
        return false;
    const uint8_t* p = fde + 4;
    const int encoding = FdeEncoding(p - Read32(p));
    const size_t size = encoding < 0 ? 0 : EncodedSize(static_cast<uint8_t>(encoding));
    if (size == 0)
        return false;
    p += 4 + size; // the start is in bases.func already
    uint64_t length = 0;
    std::memcpy(&length, p, size); // little-endian, as everywhere this runs
    range.Begin = reinterpret_cast<uintptr_t>(bases.func);
    range.End = range.Begin + length;
    const auto at = reinterpret_cast<uintptr_t>(address);
    return range.Begin <= at && at < range.End;
}

// The C library's own functions, not what the program or a sanitizer may put
// in their place.
void ResolveLibraryFunctions()
{
    void* libc = dlopen(LIBC_SO, RTLD_NOW | RTLD_NOLOAD);
    void* memcpyAt = libc ? dlsym(libc, "memcpy") : nullptr;
    void* strlenAt = libc ? dlsym(libc, "strlen") : nullptr;
    library.memcpy = memcpyAt ? reinterpret_cast<void* (*)(void*, const void*, size_t)>(memcpyAt) : std::memcpy;
    library.strlen = strlenAt ? reinterpret_cast<size_t (*)(const char*)>(strlenAt) : std::strlen;
    if (!libc)
        return;
    for (const char* name : kLockFreeLibraryFunctions) {
        void* function = dlsym(libc, name);
        CodeRange range;
        if (function && FunctionAround(function, range))
            library.ranges[library.count++] = range;
    }
}

void EnsureLibraryFunctions()
{
    static std::once_flag once;
    std::call_once(once, ResolveLibraryFunctions);
}

uintptr_t FaultingInstruction(const void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0; // unknown: no fault counts as recoverable
#endif
}

bool Within(uintptr_t address, std::span<const CodeRange> ranges)
{
    for (const CodeRange& range : ranges)
        if (range.Begin <= address && address < range.End)
            return true;
    return false;
}

// The rest of this file up to OnFault runs inside the signal handler: only
// async-signal-safe calls, no allocation.

void AppendText(char* buffer, size_t size, size_t& used, const char* text)
{
    while (*text && used + 1 < size)
        buffer[used++] = *text++;
    buffer[used] = '\0';
}

bool ParseHex(const char*& p, uintptr_t& value)
{
    value = 0;
    const char* start = p;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<uintptr_t>(c - 'a' + 10);
        else
            return p != start;
    }
}

// A line of /proc/self/maps: "begin-end perms offset dev inode   path".
// Copies path into name when the line maps address.
bool MapsLineHolds(const char* line, uintptr_t address, char* name, size_t size)
{
    uintptr_t begin = 0;
    uintptr_t end = 0;
    if (!ParseHex(line, begin) || *line++ != '-' || !ParseHex(line, end) || address < begin || address >= end)
        return false;
    for (int field = 0; field < 4; ++field) {
        while (*line == ' ')
            ++line;
        while (*line && *line != ' ')
            ++line;
    }
    while (*line == ' ')
        ++line;
    if (*line) {
        size_t used = 0;
        AppendText(name, size, used, line);
    }
    return true;
}

void MappedFileAt(uintptr_t address, char* name, size_t size)
{
    size_t used = 0;
    AppendText(name, size, used, "unknown code");
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char chunk[1024];
    char line[512];
    size_t length = 0;
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] != '\n') {
                if (length + 1 < sizeof line)
                    line[length++] = chunk[i];
                continue;
            }
            line[length] = '\0';
            length = 0;
            if (MapsLineHolds(line, address, name, size)) {
                close(fd);
                return;
            }
        }
    }
    close(fd);
}

void ReportFatal(uintptr_t instruction, const char* what)
{
    char object[256];
    MappedFileAt(instruction, object, sizeof object);
    char message[768];
    size_t used = 0;
    AppendText(message, sizeof message, used, "Fatal fault in ");
    AppendText(message, sizeof message, used, object);
    AppendText(message, sizeof message, used, " while running ");
    AppendText(message, sizeof message, used, what ? what : "foreign code");
    AppendText(message, sizeof message, used, "\n");
    for (size_t sent = 0; sent < used;) {
        const ssize_t n = write(STDERR_FILENO, message + sent, used - sent);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
}

void OnFault(int signal, siginfo_t*, void* context)
{
    if (GuardFrame* frame = currentFrame) {
        const uintptr_t instruction = FaultingInstruction(context);
        if (instruction != 0
            && (Within(instruction, frame->ownCode)
                || Within(instruction, std::span<const CodeRange>(library.ranges, library.count)))) {
            currentFrame = frame->outer;
            siglongjmp(frame->jump, signal);
        }
        // Jumping back over this frame would leave whatever it held (the
        // allocator's lock, say) held for ever: a wedged server is worse than
        // a visible end.
        ReportFatal(instruction, frame->what);
    }
    // Not a fault the guarded code can own: the default stands.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

void InstallHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        EnsureLibraryFunctions();
        for (int signal : kSignals) {
            struct sigaction action {};
            action.sa_sigaction = OnFault;
            sigemptyset(&action.sa_mask);
            // SA_ONSTACK: a stack overflow in the extension still reaches us.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigaction(signal, &action, nullptr);
        }
    });
}

// An alternate signal stack for this thread, so that a stack overflow in
// foreign code still reaches the handler. A stack someone else installed
// (a sanitizer's, say) is kept; ours is removed again when the thread ends.
class AltStack {
public:
    AltStack()
    {
        stack_t current {};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
            return;
        memory_.resize(64 * 1024);
        stack_t mine {};
        mine.ss_sp = memory_.data();
        mine.ss_size = memory_.size();
        installed_ = sigaltstack(&mine, nullptr) == 0;
    }
    ~AltStack()
    {
        if (!installed_)
            return;
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }

private:
    std::vector<char> memory_;
    bool installed_ = false;
};

void EnsureAltStack()
{
    static thread_local AltStack stack;
}

struct ObjectSearch {
    uintptr_t address;
    std::vector<CodeRange> code;
};

int VisitObject(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<ObjectSearch*>(data);
    bool maps = false;
    std::vector<CodeRange> code;
    for (size_t i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        const uintptr_t end = begin + segment.p_memsz;
        if (begin <= search->address && search->address < end)
            maps = true;
        if (segment.p_flags & PF_X)
            code.push_back({ begin, end });
    }
    if (!maps)
        return 0;
    search->code = std::move(code);
    return 1;
}

} // namespace

std::vector<CodeRange> ObjectCodeAt(const void* address)
{
    ObjectSearch search { reinterpret_cast<uintptr_t>(address), {} };
    dl_iterate_phdr(VisitObject, &search);
    return search.code;
}

int RunFaultGuarded(void (*call)(void*), void* argument, std::span<const CodeRange> ownCode, const char* what)
{
    InstallHandlers();
    EnsureAltStack();
    GuardFrame frame;
    frame.outer = currentFrame;
    frame.ownCode = ownCode;
    frame.what = what;
    const int signal = sigsetjmp(frame.jump, 1);
    if (signal != 0) {
        faultRecovered = true;
        return signal;
    }
    currentFrame = &frame;
    try {
        call(argument);
    } catch (...) {
        // Also the forced unwind of a thread that ends: it passes on.
        currentFrame = frame.outer;
        throw;
    }
    currentFrame = frame.outer;
    return 0;
}

bool FaultRecoveredOnThisThread()
{
    return faultRecovered;
}

const char* FaultName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "Access violation";
    case SIGBUS: return "Bus error";
    case SIGFPE: return "Arithmetic fault";
    case SIGILL: return "Illegal instruction";
    default: return "Processor fault";
    }
}

void CopyForeign(void* to, const void* from, size_t count)
{
    EnsureLibraryFunctions();
    if (count != 0)
        library.memcpy(to, from, count);
}

size_t ForeignLength(const char* text)
{
    EnsureLibraryFunctions();
    return library.strlen(text);
}

} // namespace dorvel
