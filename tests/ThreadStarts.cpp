// This program's pthread_create, which the loaded plug-in's threads go through too: counts the
// threads started, knows how many are still running their work, and can refuse to start any, as a
// system out of threads does. See ThreadStarts in PluginHarness.h.

#include "PluginHarness.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> started{0};
std::atomic<int> running{0};
std::atomic<bool> refusing{false};

struct Start {
    void* (*routine)(void*);
    void* argument;
};

// A cancelled thread unwinds through here and never returns: it stops running all the same.
struct RunningUntilEnd {
    ~RunningUntilEnd() { --running; }
};

void* RunCounted(void* opaque) {
    const Start start = *static_cast<Start*>(opaque);
    delete static_cast<Start*>(opaque);
    const RunningUntilEnd counted;
    harness::TakeAllocationRefusalOfNewThreads();
    return start.routine(start.argument);
}

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

namespace harness {
int ThreadsStarted() { return started.load(); }
int ThreadsRunning() { return running.load(); }
void RefuseThreadStarts(bool refuse) { refusing = refuse; }
}  // namespace harness

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) __THROWNL {
    static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (refusing.load()) return EAGAIN;
    auto* start = new Start{routine, argument};
    ++running;
    const int status = next(thread, attributes, RunCounted, start);
    if (status != 0) {
        --running;
        delete start;
        return status;
    }
    ++started;
    return 0;
}
