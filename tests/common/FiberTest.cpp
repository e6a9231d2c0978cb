// Fibers: the order in which suspended work goes on, exceptions, fibers within fibers.
#include "common/Fiber.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kel::Fiber;

// Catches a fiber that does not stop at Suspend, or goes on anywhere but where it stopped.
TEST(Fiber, SuspendsAndGoesOnWhereItStopped) {
    std::vector<std::string> seen;
    Fiber f([&] {
        seen.push_back("a1");
        Fiber::Suspend();
        seen.push_back("a2");
        Fiber::Suspend();
        seen.push_back("a3");
    });
    EXPECT_EQ(Fiber::Current(), nullptr);
    f.Resume();
    EXPECT_TRUE(f.Suspended());
    seen.push_back("main");
    f.Resume();
    f.Resume();
    EXPECT_TRUE(f.Ended());
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "main", "a2", "a3"}));
    EXPECT_THROW(f.Resume(), std::logic_error);
    EXPECT_THROW(Fiber::Suspend(), std::logic_error);
}

// Catches two waits that hold each other up: the second fiber ends while the first still waits,
// which nested event loops cannot do.
TEST(Fiber, OneWaitsWhileAnotherEnds) {
    std::vector<std::string> seen;
    Fiber slow([&] {
        seen.push_back("slow starts");
        Fiber::Suspend();
        seen.push_back("slow ends");
    });
    Fiber quick([&] {
        seen.push_back("quick starts");
        Fiber::Suspend();
        seen.push_back("quick ends");
    });
    slow.Resume();
    quick.Resume();
    quick.Resume();
    EXPECT_TRUE(quick.Ended());
    EXPECT_TRUE(slow.Suspended());
    slow.Resume();
    EXPECT_EQ(seen, (std::vector<std::string>{"slow starts", "quick starts", "quick ends", "slow ends"}));
}

// Catches an exception lost on the fiber's stack, or thrown past its end into nowhere.
TEST(Fiber, ExceptionComesOutOfResume) {
    Fiber f([] {
        Fiber::Suspend();
        throw std::runtime_error("page failed");
    });
    f.Resume();
    try {
        f.Resume();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "page failed");
    }
    EXPECT_TRUE(f.Ended());
}

// Catches a Suspend in an inner fiber that goes back to the thread's stack instead of the fiber
// that resumed it, and a current fiber not restored on the way back.
TEST(Fiber, FiberWithinFiber) {
    std::vector<std::string> seen;
    Fiber inner([&] {
        seen.push_back("inner");
        Fiber::Suspend();
        seen.push_back("inner again");
    });
    Fiber outer([&] {
        Fiber* self = Fiber::Current();
        inner.Resume();
        EXPECT_EQ(Fiber::Current(), self);
        seen.push_back("outer");
        Fiber::Suspend();
        inner.Resume();
        seen.push_back("outer again");
    });
    outer.Resume();
    EXPECT_EQ(Fiber::Current(), nullptr);
    outer.Resume();
    EXPECT_TRUE(outer.Ended());
    EXPECT_TRUE(inner.Ended());
    EXPECT_EQ(seen, (std::vector<std::string>{"inner", "outer", "inner again", "outer again"}));
}

int Depth(int n) {
    volatile char pad[512];
    pad[0] = static_cast<char>(n);
    return n == 0 ? pad[0] : Depth(n - 1) + 1;
}

// Catches a stack too small for real work (TLS handshakes, message boxes run on it): 400 KiB of
// frames fit in the default stack.
TEST(Fiber, DefaultStackHoldsDeepCalls) {
    int got = 0;
    Fiber f([&] { got = Depth(800); });
    f.Resume();
    EXPECT_EQ(got, 800);
}

} // namespace
