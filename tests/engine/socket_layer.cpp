// Winsock wants its start-up call before the first socket of a process: the
// window and the engine make it, tests that open sockets on their own need it
// as well.

#include <gtest/gtest.h>

#include "platform/net.h"

namespace {

class SocketLayer : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(Net_Startup(), 1); }
};

// gtest owns the environment.
[[maybe_unused]] testing::Environment* const kSocketLayer =
    testing::AddGlobalTestEnvironment(new SocketLayer);

}  // namespace
