#pragma once
// An instance of T per thread, created on the thread's first access and never released by the
// engine while the thread runs: it lives until the thread ends (for the host's thread, until the
// process ends). Each thread that verifies packages has a store of its own, so calls on several
// threads never see one another's key path or certificate; within a thread, accesses must not
// overlap.

#include <cstdint>

// True on a thread that releases its instances itself before it ends (a worker of the plug-in's
// own, which calls Singleton<T>::ReleaseThisThread). Such a thread registers no destructor for
// them: the registration needs memory, and without it the C library ends the process.
inline thread_local bool t_ThreadReleasesItsInstances = false;

template <typename T>
class Singleton {
public:
    static T* Instance() {
        if (_Self == nullptr) {
            _Self = new T();
            // The thread's instance goes with the thread, so that worker threads leave nothing behind.
            if (!t_ThreadReleasesItsInstances) {
                static thread_local const ThreadEnd release;
            }
        }
        ++_Count;
        return _Self;
    }

    // Releases this thread's instance now; the next access creates a new one.
    static void ReleaseThisThread() { delete _Self; }

    // This thread's instance, or null before its first access.
    static inline thread_local T* _Self = nullptr;
    // This thread's accesses so far; unsigned, so that it wraps instead of overflowing.
    static inline thread_local std::uint32_t _Count = 0;

protected:
    Singleton() = default;
    // Lets the next access create a new instance.
    virtual ~Singleton() { _Self = nullptr; }
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

private:
    struct ThreadEnd {
        ~ThreadEnd() { delete _Self; }
    };
};
