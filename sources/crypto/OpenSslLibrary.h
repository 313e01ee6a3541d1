#pragma once
// OpenSSL as the engine uses it: the library initialised, a library context of the engine's own
// with its providers, and every digest algorithm the engine computes or verifies with, fetched
// once and checked. Made at load (Prepare) or on the first check, and published only whole: a
// making that runs out of memory leaves nothing behind, and the next check makes it again. Also the
// judgement of a failed OpenSSL operation: a want of memory is no verdict on the data.

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <atomic>
#include <mutex>

class OpenSslLibrary {
public:
    // The library, made now if it was not. Throws std::bad_alloc when it cannot be made now.
    static const OpenSslLibrary& Get();
    // Makes it now if it can; for load time, where nothing can be reported.
    static void Prepare() noexcept;

    // The context that every key, signature check and digest of the engine is made in.
    OSSL_LIB_CTX* Context() const { return _Context; }
    // The algorithm of an OpenSSL digest identifier (NID), or null for one the engine does not know.
    const EVP_MD* DigestOf(int nid) const;
    // The post-quantum signature algorithms the context can fetch (OpenSSL 3.5 has them), by OpenSSL's
    // names; probed when the library is made.
    static constexpr std::array<const char*, 5> PostQuantumNames = {"ML-DSA-65", "ML-DSA-87", "SLH-DSA-SHAKE-128s",
                                                                    "SLH-DSA-SHAKE-128f", "SLH-DSA-SHAKE-256s"};
    bool HasPostQuantum(std::size_t index) const { return index < _PostQuantum.size() && _PostQuantum[index]; }

    // To be called before an OpenSSL operation whose failure is judged by WantOfMemory: false when
    // this thread's error state cannot be had, so that a failure could not be told apart.
    static bool ErrorsObservable() noexcept;
    // After a failed operation: true when OpenSSL reported an allocation failure (or could not
    // report at all). Clears this thread's OpenSSL errors either way.
    static bool WantOfMemory() noexcept;

    ~OpenSslLibrary();
    OpenSslLibrary(const OpenSslLibrary&) = delete;
    OpenSslLibrary& operator=(const OpenSslLibrary&) = delete;

private:
    OpenSslLibrary() = default;
    // Null when it cannot be made now.
    static const OpenSslLibrary* Make() noexcept;
    // The steps of making it, each false when the library cannot be had whole: the digests, the key
    // types and signature schemes, and which post-quantum algorithms this OpenSSL has.
    bool FetchDigests() noexcept;
    bool FetchKeyTypes() noexcept;
    bool ProbePostQuantum() noexcept;

    struct Algorithm {
        int nid;
        const char* name;
        const char* provider;  // the provider that must supply it, or null: none required
    };
    static const std::array<Algorithm, 15> Algorithms;

    OSSL_LIB_CTX* _Context = nullptr;
    OSSL_PROVIDER* _Default = nullptr;
    OSSL_PROVIDER* _Legacy = nullptr;
    std::array<EVP_MD*, 15> _Digests{};
    // The key types and signature schemes of the engine's keys, fetched with the digests and held,
    // so that the fetches that making a key and checking a signature do find them in the store
    // instead of making them again, possibly in want of memory.
    std::array<EVP_KEYMGMT*, 4> _KeyTypes{};
    std::array<EVP_SIGNATURE*, 4> _Signatures{};
    std::array<bool, PostQuantumNames.size()> _PostQuantum{};
};
