#include "FaultGuard.h"

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace dorvel {

namespace {

constexpr int kSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL };

struct GuardFrame {
    sigjmp_buf jump;
    GuardFrame* outer;
};

thread_local GuardFrame* currentFrame = nullptr;
thread_local bool faultRecovered = false;

void OnFault(int signal, siginfo_t*, void*)
{
    if (GuardFrame* frame = currentFrame) {
        currentFrame = frame->outer;
        siglongjmp(frame->jump, signal);
    }
    // Not inside guarded code: the fault is ours, and the default stands.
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

} // namespace

int RunFaultGuarded(void (*call)(void*), void* argument)
{
    InstallHandlers();
    EnsureAltStack();
    GuardFrame frame;
    frame.outer = currentFrame;
    const int signal = sigsetjmp(frame.jump, 1);
    if (signal != 0) {
        faultRecovered = true;
        return signal;
    }
    currentFrame = &frame;
    try {
        call(argument);
    } catch (...) {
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

} // namespace dorvel
