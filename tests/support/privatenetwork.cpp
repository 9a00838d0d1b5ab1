#include "tests/support/privatenetwork.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace kelvo::test {
namespace {

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

[[noreturn]] void cannotSetUp(const std::string& what) {
    throw std::runtime_error("the private network was made but not set up: " + failed(what));
}

bool writeProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return written;
}

// A new network namespace has its loopback interface down: nothing could
// listen on 127.0.0.1.
void bringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) cannotSetUp("socket for the loopback interface");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (!up) cannotSetUp("bringing lo up");
}

}  // namespace

std::string enterPrivateNetwork() {
    // A process that may make network namespaces (root, mostly) keeps its
    // credentials untouched.
    if (::unshare(CLONE_NEWNET) == 0) {
        bringLoopbackUp();
        return {};
    }
    if (errno != EPERM) return failed("unshare(CLONE_NEWNET)");

    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return failed("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
    }
    // Unmapped, every id would read as nobody's inside: the updater would
    // look for the running client among nobody's processes.
    if (!writeProcFile("/proc/self/setgroups", "deny")) cannotSetUp("/proc/self/setgroups");
    if (!writeProcFile("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(uid) + " 1")) {
        cannotSetUp("/proc/self/uid_map");
    }
    if (!writeProcFile("/proc/self/gid_map",
                       std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        cannotSetUp("/proc/self/gid_map");
    }
    bringLoopbackUp();
    if (uid == 0) return {};
    // The new user namespace gave this process every capability over what it
    // owns; without dropping them its permission checks would differ from
    // the programs it starts (which lose them on exec).
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capset, &header, none) != 0) cannotSetUp("dropping capabilities");
    return {};
}

void PrivateNetworkEnvironment::SetUp() {
    const std::string refused = enterPrivateNetwork();
    if (!refused.empty()) {
        std::cerr << "no network of its own (" << refused
                  << "): the tests need 127.0.0.1:" << m_port << " free\n";
    }
}

}  // namespace kelvo::test
