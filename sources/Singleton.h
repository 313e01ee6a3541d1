#pragma once
// A process-wide instance of T, created on first access and never released by the engine: it lives
// until the process ends. Not locked: accesses must not overlap.

#include <cstdint>

template <typename T>
class Singleton {
public:
    static T* Instance() {
        if (_Self == nullptr) {
            _Self = new T();
        }
        ++_Count;
        return _Self;
    }

    // The one instance, or null before the first access.
    static inline T* _Self = nullptr;
    // Accesses so far; unsigned, so that it wraps instead of overflowing.
    static inline std::uint32_t _Count = 0;

protected:
    Singleton() = default;
    // Lets the next access create a new instance.
    virtual ~Singleton() { _Self = nullptr; }
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;
};
