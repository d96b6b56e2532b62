// A data race on purpose, for the test of the thread sanitizer's logs: two threads add to one
// counter without a lock. With --no-race the second thread only waits for the first.
#include <cstring>
#include <thread>

namespace {
int counter = 0;
}

int main(int argc, char** argv) {
    const bool race = !(argc > 1 && std::strcmp(argv[1], "--no-race") == 0);
    std::thread other([] {
        for (int i = 0; i < 1000; ++i) ++counter;
    });
    if (race) {
        for (int i = 0; i < 1000; ++i) ++counter;
    }
    other.join();
    return counter >= 1000 ? 0 : 1;
}
