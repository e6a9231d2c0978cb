#pragma once
// A fiber: a function that runs on a stack of its own on the calling thread, can stop part way
// (Suspend) and goes on later (Resume) exactly where it stopped. The desk runs several buildings
// on one window thread; a building that waits for its page suspends its fiber instead of nesting
// an event loop, so that one building's slow page never holds up another's check.
//
// Only the thread that made a fiber resumes it. A fiber may resume another; Suspend always goes
// back to the code that resumed the fiber it is called from. An exception that leaves the body
// comes out of the Resume that ran it. A fiber must have ended before it is destroyed: one that
// is still suspended then is a fault of its owner, and ends the program.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace kel {

class Fiber {
public:
    // The stack is reserved, not committed: only the pages a fiber touches take memory. A guard
    // page below it turns an overflow into a fault rather than a silent overwrite.
    static constexpr std::size_t DefaultStackBytes = std::size_t(1) << 20;

    explicit Fiber(std::function<void()> body, std::size_t stackBytes = DefaultStackBytes);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Runs the fiber from where it stopped until it suspends or ends; rethrows what its body threw.
    // A fiber that has ended or is running now is not resumed (a fault: it throws std::logic_error).
    void Resume();
    bool Ended() const { return State == Phase::Ended; }
    bool Suspended() const { return State == Phase::Suspended; }

    // The fiber running now on this thread; null on the thread's own stack.
    static Fiber* Current();
    // Back to the code that resumed the current fiber; returns when the fiber is resumed again.
    // Called outside any fiber it is a fault (std::logic_error).
    static void Suspend();

private:
    enum class Phase { NotStarted, Running, Suspended, Ended };
    struct Context;

    static void Trampoline(unsigned int high, unsigned int low);
    void SwitchOut();

    std::function<void()> Body;
    std::unique_ptr<Context> Ctx;
    Phase State = Phase::NotStarted;
    Fiber* Resumer = nullptr; // the fiber that resumed this one (null: the thread's own stack)
    std::exception_ptr Thrown;
};

} // namespace kel
