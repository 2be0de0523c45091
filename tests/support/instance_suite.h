// A test suite that shares one library instance (ZMCDeWarpCreate) from its first test to its
// last: derive as `class Suite : public veruz::test::InstanceSuite<Suite>`. Each suite has its
// own handle. A suite that checks more at its end calls InstanceSuite::TearDownTestSuite() first.
// Programs that use it link VERUZLib.
#pragma once

#include <gtest/gtest.h>

#include "VERUZLib/VERUZLib.h"

namespace veruz::test {

template <typename Suite>
class InstanceSuite : public testing::Test {
  protected:
    static void SetUpTestSuite() { suiteHandle = ZMCDeWarpCreate(); }
    static void TearDownTestSuite() {
        ZMCDeWarpDestroy(suiteHandle);
        suiteHandle = nullptr;
    }
    static inline void* suiteHandle = nullptr;
};

}  // namespace veruz::test
