#include "crypto/DigestPipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <cxxabi.h>

#include "support/Cancellation.h"
#include "support/Exceptions.h"

namespace {

thread_local bool digestThreadsOff = false;

constexpr std::size_t ChunkSize = FileHelper::GetBufferSize();

// The first chunk ends on a multiple of the block size, so that every later one lines up with
// the stream's buffer and is read straight into the chunk instead of being copied through it.
std::size_t FirstChunkLength(std::uint64_t offset) { return ChunkSize - static_cast<std::size_t>(offset % ChunkSize); }

std::uint64_t FeedOnCallingThread(FileHelper& file, std::uint64_t offset, std::span<DigestBase* const> digests,
                                  FileHelper* copyTo) {
    auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(ChunkSize);
    file.Seek(offset);
    std::size_t wanted = FirstChunkLength(offset);
    std::uint64_t fed = 0;
    for (;;) {
        const std::size_t got = static_cast<std::size_t>(file.Read(chunk.get(), wanted));
        for (DigestBase* digest : digests) {
            digest->Update(chunk.get(), got);
        }
        if (copyTo != nullptr) {
            copyTo->WriteBlock(chunk.get(), got);
        }
        fed += got;
        if (got < wanted) {
            return fed;
        }
        wanted = ChunkSize;
    }
}

// A ring of chunks that one reader fills and every digest thread consumes in order. A slot is
// refilled only once the slowest digest is done with it. Whoever has to wait is woken only once
// half the ring is ready for them (or the stream ended), so that a wake-up, which costs a system
// call, serves several chunks.
class ChunkRing {
public:
    ChunkRing(std::size_t slots, std::size_t consumers)
        : _Storage(std::make_unique_for_overwrite<std::uint8_t[]>(slots * ChunkSize)),
          _Lengths(slots),
          _Batch(std::max<std::size_t>(1, slots / 2)),
          _Consumed(consumers, 0) {}

    std::size_t Slots() const { return _Lengths.size(); }
    std::uint8_t* Slot(std::uint64_t chunk) { return _Storage.get() + (chunk % Slots()) * ChunkSize; }

    // The reader's side. False when the road was stopped.
    bool WaitForFreeSlot() {
        std::unique_lock lock(_Mutex);
        if (!_Stopped && _Produced - SlowestConsumed() >= Slots()) {
            _ReaderWaiting = true;
            _SlotsFreed.wait(lock, [&] { return _Stopped || _Produced - SlowestConsumed() <= Slots() - _Batch; });
            _ReaderWaiting = false;
        }
        return !_Stopped;
    }
    void Publish(std::size_t length, bool last) {
        bool wake;
        {
            std::lock_guard lock(_Mutex);
            _Lengths[_Produced % Slots()] = length;
            ++_Produced;
            _Finished = last;
            wake = _WaitingConsumers > 0 && (last || _Produced % _Batch == 0);
        }
        if (wake) {
            _ChunksReady.notify_all();
        }
    }

    // A consumer's side: marks the chunk it had (if any) done and returns the next one, or null
    // once the stream ended or was stopped.
    const std::uint8_t* Next(std::size_t consumer, bool donePrevious, std::size_t& length) {
        bool wakeReader = false;
        std::unique_lock lock(_Mutex);
        std::uint64_t& consumed = _Consumed[consumer];
        if (donePrevious) {
            ++consumed;
            wakeReader = _ReaderWaiting && _Produced - SlowestConsumed() <= Slots() - _Batch;
        }
        if (!_Stopped && !_Finished && consumed == _Produced) {
            if (wakeReader) {
                _SlotsFreed.notify_one();
                wakeReader = false;
            }
            ++_WaitingConsumers;
            _ChunksReady.wait(lock, [&] { return _Stopped || _Finished || consumed < _Produced; });
            --_WaitingConsumers;
        }
        const std::uint8_t* chunk = nullptr;
        if (!_Stopped && consumed < _Produced) {
            length = _Lengths[consumed % Slots()];
            chunk = Slot(consumed);
        }
        lock.unlock();
        if (wakeReader) {
            _SlotsFreed.notify_one();
        }
        return chunk;
    }

    // Keeps the first failure; every waiter wakes up and leaves.
    void Stop(std::exception_ptr failure) {
        {
            std::lock_guard lock(_Mutex);
            if (!_Failure) {
                _Failure = failure;
            }
            _Stopped = true;
        }
        _ChunksReady.notify_all();
        _SlotsFreed.notify_all();
    }
    std::exception_ptr Failure() {
        std::lock_guard lock(_Mutex);
        return _Failure;
    }

private:
    std::uint64_t SlowestConsumed() const {
        std::uint64_t slowest = _Consumed.front();
        for (std::uint64_t consumed : _Consumed) {
            slowest = std::min(slowest, consumed);
        }
        return slowest;
    }

    std::unique_ptr<std::uint8_t[]> _Storage;
    std::vector<std::size_t> _Lengths;
    const std::size_t _Batch;
    std::mutex _Mutex;
    std::condition_variable _ChunksReady;
    std::condition_variable _SlotsFreed;
    std::uint64_t _Produced = 0;
    std::vector<std::uint64_t> _Consumed;
    std::size_t _WaitingConsumers = 0;
    bool _ReaderWaiting = false;
    bool _Finished = false;
    bool _Stopped = false;
    std::exception_ptr _Failure;
};

// Stops the ring and joins every thread on the way out, whichever way that is: also when the
// calling thread is cancelled, so that no digest thread is left working on a ring that is gone.
class DigestThreads {
public:
    explicit DigestThreads(ChunkRing& ring) : _Ring(ring) {}
    ~DigestThreads() {
        if (!_Joined) {
            _Ring.Stop(nullptr);
            JoinAll();
        }
    }
    DigestThreads(const DigestThreads&) = delete;
    DigestThreads& operator=(const DigestThreads&) = delete;

    void Add(std::thread thread) { _Threads.push_back(std::move(thread)); }
    // Never left half-way: a join is a cancellation point, and a thread must not be joined twice.
    void JoinAll() {
        const CancellationDeferred joinsFirst;
        for (std::thread& thread : _Threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        _Joined = true;
    }

private:
    ChunkRing& _Ring;
    std::vector<std::thread> _Threads;
    bool _Joined = false;
};

SIGNING_LETS_CANCELLATION_PASS void ConsumeChunks(ChunkRing& ring, std::size_t consumer, DigestBase& digest) {
    try {
        std::size_t length = 0;
        for (const std::uint8_t* chunk = ring.Next(consumer, false, length); chunk != nullptr;
             chunk = ring.Next(consumer, true, length)) {
            digest.Update(chunk, length);
        }
    } catch (abi::__forced_unwind&) {
        ring.Stop(nullptr);
        throw;
    } catch (...) {
        ring.Stop(std::current_exception());
    }
}

// Only a hint for the choice of road: a size that cannot be told keeps the calling thread.
std::uint64_t BytesFrom(FileHelper& file, std::uint64_t offset) {
    try {
        const std::uint64_t size = file.GetSize();
        return offset < size ? size - offset : 0;
    } catch (const FileIoException&) {
        return 0;
    }
}

// One thread per digest, each taking every chunk of the ring; false when one could not be started,
// once the threads that did start have left.
bool StartDigestThreads(DigestThreads& threads, ChunkRing& ring, std::span<DigestBase* const> threaded,
                        const DigestPipelineSettings& settings) {
    try {
        for (std::size_t consumer = 0; consumer < threaded.size(); ++consumer) {
            DigestBase* digest = threaded[consumer];
            threads.Add(settings.startThread([&ring, consumer, digest] { ConsumeChunks(ring, consumer, *digest); }));
        }
    } catch (const std::system_error&) {
        ring.Stop(nullptr);
        threads.JoinAll();
        return false;
    }
    return true;
}

// Reads the file from offset into the ring's slots, the bytes read; a failure stops the ring, which
// keeps it for the caller.
SIGNING_LETS_CANCELLATION_PASS std::uint64_t ReadIntoRing(FileHelper& file, std::uint64_t offset, ChunkRing& ring,
                                                          DigestBase& onCallingThread, FileHelper* copyTo) {
    file.Seek(offset);
    std::size_t wanted = FirstChunkLength(offset);
    std::uint64_t fed = 0;
    try {
        for (std::uint64_t chunk = 0; ring.WaitForFreeSlot(); ++chunk) {
            std::uint8_t* slot = ring.Slot(chunk);
            const std::size_t got = static_cast<std::size_t>(file.Read(slot, wanted));
            const bool last = got < wanted;
            ring.Publish(got, last);
            // The digests only read the slot, so this one and the copy go on while the threads
            // work on it.
            onCallingThread.Update(slot, got);
            if (copyTo != nullptr) {
                copyTo->WriteBlock(slot, got);
            }
            fed += got;
            if (last) {
                break;
            }
            wanted = ChunkSize;
        }
    } catch (abi::__forced_unwind&) {
        // The calling thread is cancelled in a read or a wait: the threads are stopped and
        // joined on the way out.
        throw;
    } catch (...) {
        ring.Stop(std::current_exception());
    }
    return fed;
}

}  // namespace

DigestThreadsOff::DigestThreadsOff() : _WasActive(digestThreadsOff) { digestThreadsOff = true; }
DigestThreadsOff::~DigestThreadsOff() { digestThreadsOff = _WasActive; }
bool DigestThreadsOff::Active() { return digestThreadsOff; }

std::uint64_t FeedFileRangeToDigests(FileHelper& file, std::uint64_t offset, std::uint64_t length,
                                     std::span<DigestBase* const> digests, FileHelper* copyTo) {
    auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(ChunkSize);
    file.Seek(offset);
    std::uint64_t fed = 0;
    while (fed < length) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length - fed, ChunkSize));
        const auto got = static_cast<std::size_t>(file.Read(chunk.get(), wanted));
        for (DigestBase* digest : digests) {
            digest->Update(chunk.get(), got);
        }
        if (copyTo != nullptr) {
            copyTo->WriteBlock(chunk.get(), got);
        }
        fed += got;
        if (got < wanted) break;
    }
    return fed;
}

std::uint64_t FeedFileToDigests(FileHelper& file, std::uint64_t offset, std::span<DigestBase* const> digests,
                                FileHelper* copyTo) {
    static const DigestPipelineSettings defaults;
    return FeedFileToDigests(file, offset, digests, copyTo, defaults);
}

SIGNING_LETS_CANCELLATION_PASS std::uint64_t FeedFileToDigests(FileHelper& file, std::uint64_t offset,
                                                               std::span<DigestBase* const> digests, FileHelper* copyTo,
                                                               const DigestPipelineSettings& settings) {
    const std::uint64_t tail = BytesFrom(file, offset);
    if (digests.size() < 2 || tail < settings.threadThreshold || settings.ringChunks == 0 ||
        DigestThreadsOff::Active()) {
        return FeedOnCallingThread(file, offset, digests, copyTo);
    }

    // The last digest stays with the reader on the calling thread: one thread fewer to start and
    // to hand chunks to. It should be a fast one (both policies list MD5, the slowest, first).
    const std::span<DigestBase* const> threaded = digests.first(digests.size() - 1);
    ChunkRing ring(settings.ringChunks, threaded.size());
    DigestThreads threads(ring);
    if (!StartDigestThreads(threads, ring, threaded, settings)) {
        // Nothing was read yet: the calling thread takes the whole road.
        return FeedOnCallingThread(file, offset, digests, copyTo);
    }
    const std::uint64_t fed = ReadIntoRing(file, offset, ring, *digests.back(), copyTo);
    threads.JoinAll();
    if (std::exception_ptr failure = ring.Failure()) {
        std::rethrow_exception(failure);
    }
    return fed;
}
