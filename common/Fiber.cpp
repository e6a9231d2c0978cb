#include "Fiber.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KELVANE_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVANE_FIBER_ASAN 1
#endif
#endif
#ifdef KELVANE_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace kel {

namespace {

thread_local Fiber* CurrentFiber = nullptr;

std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

struct Fiber::Context {
    ucontext_t Own{};
    ucontext_t Caller{};
    void* Mapping = nullptr;
    std::size_t MappingBytes = 0;
    void* StackBottom = nullptr;
    std::size_t StackBytes = 0;
#ifdef KELVANE_FIBER_ASAN
    void* FakeStack = nullptr;          // the sanitizer's record of the stack switched away from
    const void* CallerBottom = nullptr; // the resumer's stack, for the way back
    std::size_t CallerBytes = 0;
#endif
};

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes) : Body(std::move(body)), Ctx(new Context) {
    const std::size_t page = PageSize();
    const std::size_t stack = (stackBytes + page - 1) / page * page;
    Ctx->MappingBytes = stack + page;
    Ctx->Mapping = ::mmap(nullptr, Ctx->MappingBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (Ctx->Mapping == MAP_FAILED) {
        throw std::bad_alloc();
    }
    ::mprotect(Ctx->Mapping, page, PROT_NONE); // the guard below the stack
    Ctx->StackBottom = static_cast<char*>(Ctx->Mapping) + page;
    Ctx->StackBytes = stack;
    if (::getcontext(&Ctx->Own) != 0) {
        ::munmap(Ctx->Mapping, Ctx->MappingBytes);
        throw std::runtime_error("getcontext failed");
    }
    Ctx->Own.uc_stack.ss_sp = Ctx->StackBottom;
    Ctx->Own.uc_stack.ss_size = Ctx->StackBytes;
    Ctx->Own.uc_link = nullptr; // the trampoline never returns: it switches back itself
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    ::makecontext(&Ctx->Own, reinterpret_cast<void (*)()>(&Fiber::Trampoline), 2,
                  static_cast<unsigned int>(self >> 32), static_cast<unsigned int>(self & 0xFFFFFFFFu));
}

Fiber::~Fiber() {
    if (State == Phase::Running || State == Phase::Suspended) {
        // Its stack holds live objects that would never be destroyed: the owner broke its contract.
        std::abort();
    }
    ::munmap(Ctx->Mapping, Ctx->MappingBytes);
}

Fiber* Fiber::Current() {
    return CurrentFiber;
}

void Fiber::Resume() {
    if (State == Phase::Ended || State == Phase::Running) {
        throw std::logic_error("a fiber that has ended or is running cannot be resumed");
    }
    Resumer = CurrentFiber;
    CurrentFiber = this;
    State = Phase::Running;
#ifdef KELVANE_FIBER_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, Ctx->StackBottom, Ctx->StackBytes);
#endif
    ::swapcontext(&Ctx->Caller, &Ctx->Own);
#ifdef KELVANE_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    CurrentFiber = Resumer;
    Resumer = nullptr;
    if (Thrown) {
        std::exception_ptr e = std::move(Thrown);
        Thrown = nullptr;
        std::rethrow_exception(e);
    }
}

void Fiber::Suspend() {
    Fiber* f = CurrentFiber;
    if (f == nullptr) {
        throw std::logic_error("Suspend called outside a fiber");
    }
    f->State = Phase::Suspended;
    f->SwitchOut();
    // Resumed: Resume has set the state and the current fiber again.
#ifdef KELVANE_FIBER_ASAN
    __sanitizer_finish_switch_fiber(f->Ctx->FakeStack, &f->Ctx->CallerBottom, &f->Ctx->CallerBytes);
#endif
}

void Fiber::SwitchOut() {
#ifdef KELVANE_FIBER_ASAN
    // An ended fiber's stack is never come back to: the sanitizer may forget it.
    __sanitizer_start_switch_fiber(State == Phase::Ended ? nullptr : &Ctx->FakeStack, Ctx->CallerBottom,
                                   Ctx->CallerBytes);
#endif
    ::swapcontext(&Ctx->Own, &Ctx->Caller);
}

void Fiber::Trampoline(unsigned int high, unsigned int low) {
    auto* f = reinterpret_cast<Fiber*>((static_cast<std::uintptr_t>(high) << 32) | low);
#ifdef KELVANE_FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &f->Ctx->CallerBottom, &f->Ctx->CallerBytes);
#endif
    try {
        f->Body();
    } catch (...) {
        f->Thrown = std::current_exception();
    }
    f->Body = nullptr; // what the body captured goes now, on the fiber's own stack
    f->State = Phase::Ended;
    f->SwitchOut();
    std::abort(); // never resumed after its end
}

} // namespace kel
