#pragma once
// A test suite whose certificates are made once for all its tests (openssl takes a while per
// certificate): Made is built before the suite's first test and goes after its last, at C.

#include <gtest/gtest.h>

namespace kel::test {

template <class Made>
class SuiteCerts : public ::testing::Test {
protected:
    static inline Made* C = nullptr;
    static void SetUpTestSuite() { C = new Made; }
    static void TearDownTestSuite() {
        delete C;
        C = nullptr;
    }
};

} // namespace kel::test
