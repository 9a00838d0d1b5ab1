#pragma once
// A network of the test process's own, for the tests that run a copy of the
// updater built for a fixed local address (the program reads no setting at
// run time, so the address is compiled in). In a fresh network namespace
// that address is always free: whatever listens on it on the machine, and
// however many checkouts test at the same time, the test's server and the
// updater it starts meet there and nowhere else. The children started
// afterwards (Xvfb, strace, the updater, xdotool) share it.
#include <gtest/gtest.h>

#include <string>

namespace kelvo::test {

// Moves the calling process into a network namespace of its own and brings
// its loopback interface up. A process that may not make one by itself
// makes it in a user namespace of its own, with its user and group ids
// mapped to themselves and no capability kept, so that file owners, process
// owners and permission checks read as before. Must be called while the
// process has one thread. Returns "" once inside; when no namespace could be
// made, what refused it (the process stays in the machine's network). Throws
// std::runtime_error when a namespace was made but could not be set up:
// there is no way back from it.
std::string enterPrivateNetwork();

// Enters the private network before a test program's first test, while the
// process has one thread; where it cannot, says on stderr that the tests
// need the machine's 127.0.0.1:<port> free. Register one per program:
//     ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment(port));
class PrivateNetworkEnvironment : public ::testing::Environment {
  public:
    explicit PrivateNetworkEnvironment(int port) : m_port(port) {}
    void SetUp() override;

  private:
    int m_port;
};

}  // namespace kelvo::test
