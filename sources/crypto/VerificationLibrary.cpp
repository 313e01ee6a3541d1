/*
 * Hands out the engine's OpenSSL context and tells which post-quantum algorithms it verifies,
 * turning a std::exception from getting the library into null or false.
 */
#include "crypto/VerificationLibrary.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "crypto/OpenSslLibrary.h"

namespace {

// The engine's OpenSSL library (see OpenSslLibrary), or null when it cannot be had now.
const OpenSslLibrary* LibraryNow() {
    try {
        return &OpenSslLibrary::Get();
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

OSSL_LIB_CTX* VerificationLibrary::Context() {
    const OpenSslLibrary* library = LibraryNow();
    return library != nullptr ? library->Context() : nullptr;
}

bool VerificationLibrary::Verifies(std::string_view signatureAlgorithm) {
    const auto& names = OpenSslLibrary::PostQuantumNames;
    // The position found here is the index that HasPostQuantum takes, so its answers must follow
    // the order of PostQuantumNames.
    const auto known = std::find(names.begin(), names.end(), signatureAlgorithm);
    // An unknown name is answered false without asking for the library at all.
    const OpenSslLibrary* library = known != names.end() ? LibraryNow() : nullptr;
    return library != nullptr && library->HasPostQuantum(static_cast<std::size_t>(std::distance(names.begin(), known)));
}

bool VerificationLibrary::VerifiesPostQuantum() {
    return std::all_of(OpenSslLibrary::PostQuantumNames.begin(), OpenSslLibrary::PostQuantumNames.end(),
                       [](std::string_view name) { return Verifies(name); });
}
