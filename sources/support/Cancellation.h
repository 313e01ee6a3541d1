#pragma once
// Thread cancellation of the caller's thread. A host may cancel (deferred) a thread that is in a
// check; the cancellation then unwinds the thread as an exception without an object, which every
// handler on the way must let pass (`catch (abi::__forced_unwind&) { throw; }` before a
// `catch (...)`): a handler that ends without passing it on aborts the process.

#include <pthread.h>

// Such a handler binds its reference to null; the sanitizer's null check would stop exactly that
// unwinding, so the functions that hold one go without it.
#define SIGNING_LETS_CANCELLATION_PASS __attribute__((no_sanitize("null")))

// While one lives, a cancellation of this thread waits, and takes effect at the first
// cancellation point after. For destructors that join threads or close files: a cancellation that
// took effect inside one would unwind out of it, which ends the process (std::terminate).
class CancellationDeferred {
public:
    CancellationDeferred() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &_Previous); }
    ~CancellationDeferred() { pthread_setcancelstate(_Previous, nullptr); }
    CancellationDeferred(const CancellationDeferred&) = delete;
    CancellationDeferred& operator=(const CancellationDeferred&) = delete;

private:
    int _Previous = PTHREAD_CANCEL_ENABLE;
};
