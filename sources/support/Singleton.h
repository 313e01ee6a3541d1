#pragma once
// An instance of T per thread, created on the thread's first access and never released by the
// engine while the thread runs: it lives until the thread ends (for the host's thread, until the
// process ends). Each thread that verifies packages has a store of its own, so calls on several
// threads never see one another's key path or certificate; within a thread, accesses must not
// overlap.

#include <cstdint>
#include <memory>
#include <new>

#include "support/ThreadEndKey.h"

// True on a thread that releases its instances itself before it ends (a worker of the plug-in's
// own, which calls Singleton<T>::ReleaseThisThread). Such a thread records nothing for them.
inline thread_local bool t_ThreadReleasesItsInstances = false;

template <typename T>
class Singleton {
public:
    // Raises std::bad_alloc when the instance, or the record that releases it with its thread,
    // cannot be made.
    static T* Instance() {
        if (_Self == nullptr) {
            std::unique_ptr<T> made(new T());
            // The thread's instance goes with the thread, so that threads leave nothing behind.
            if (!t_ThreadReleasesItsInstances && !ThreadEnd().Watch(made.get())) {
                throw std::bad_alloc();
            }
            _Self = made.release();
        }
        ++_Count;
        return _Self;
    }

    // Releases this thread's instance now; the next access creates a new one.
    static void ReleaseThisThread() {
        if (_Self != nullptr && !t_ThreadReleasesItsInstances) {
            ThreadEnd().Forget();
        }
        delete _Self;
    }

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
    static void ReleaseAtThreadEnd(void* self) { delete static_cast<T*>(self); }
    static ThreadEndKey& ThreadEnd() {
        static ThreadEndKey key(&ReleaseAtThreadEnd);
        return key;
    }
};
