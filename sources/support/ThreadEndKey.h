#pragma once
// A value of each thread that is released when its thread ends, through a key of the thread
// library rather than a thread_local object with a destructor: registering such a destructor
// needs memory, and when it cannot get any the C library ends the whole process. A value that
// cannot be recorded is refused instead (Watch answers false), and the caller reports it.

#include <pthread.h>

class ThreadEndKey {
public:
    using Release = void (*)(void*);

    explicit ThreadEndKey(Release release) noexcept
        : _Release(release), _Ready(pthread_key_create(&_Key, release) == 0) {}
    // When the engine is unloaded or the process ends: no thread may call into code that is gone,
    // and this thread's value goes now (the others' stay with their threads, unreleased).
    ~ThreadEndKey() {
        if (_Ready) {
            void* value = pthread_getspecific(_Key);
            pthread_key_delete(_Key);
            if (value != nullptr) {
                _Release(value);
            }
        }
    }
    ThreadEndKey(const ThreadEndKey&) = delete;
    ThreadEndKey& operator=(const ThreadEndKey&) = delete;

    // Records value as this thread's, to be released when the thread ends. False when it cannot
    // be recorded (no memory, no key).
    bool Watch(void* value) noexcept { return _Ready && pthread_setspecific(_Key, value) == 0; }
    // This thread's value is released by its owner now: nothing is left to release at its end.
    void Forget() noexcept {
        if (_Ready) {
            pthread_setspecific(_Key, nullptr);
        }
    }

private:
    Release _Release;
    pthread_key_t _Key{};
    bool _Ready;
};
