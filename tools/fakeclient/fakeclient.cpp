// A stand-in for the client in the demo and the end-to-end test: installed
// as Kelvo.exe, it runs as a process of that name until it is ended, so the
// updater has a running client to end. It says which release it is.
#include <unistd.h>

#include <cstdio>

#ifndef KELVO_FAKE_RELEASE
#error "KELVO_FAKE_RELEASE must name the release"
#endif

int main() {
    std::printf("Orvanta Communicator %s running\n", KELVO_FAKE_RELEASE);
    std::fflush(stdout);
    for (;;) pause();
}
