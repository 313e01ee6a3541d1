#pragma once
// What each fuzz target does with one input. The libFuzzer targets and the regression replay in
// the tests run the same functions, so a committed crash input replays exactly as it was found.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Each entry returns the empty text when the input was handled soundly, else what was wrong with
// the answer. A crash, a sanitizer report or an exception that leaves the entry is a finding too.
using Entry = std::string (*)(const std::uint8_t* data, std::size_t size);

// The input as a whole OpenPGP message: raw packets, or armored text when the first byte has
// bit 7 clear.
std::string PgpMessageInput(const std::uint8_t* data, std::size_t size);

// The input after its first byte as the packets of an armored public key block built around
// them; the first byte picks the block's shape (line breaks, header line, line width).
std::string PgpArmoredInput(const std::uint8_t* data, std::size_t size);

// The input as the content of a public key file given to the certificate store.
std::string CertificateStoreInput(const std::uint8_t* data, std::size_t size);

// The input as a key file read as a keyring, which then verifies a fixed real signature.
std::string PgpKeyringInput(const std::uint8_t* data, std::size_t size);

// The input as a signature packet in the modern reading, verified over fixed data with a fixed
// real keyring (RSA and Ed25519 keys).
std::string PgpSignatureInput(const std::uint8_t* data, std::size_t size);

// The input as a package file verified by rpm_verify with a fixed real key.
std::string RpmVerifyInput(const std::uint8_t* data, std::size_t size);

// The input as a package file verified under the modern policy with a fixed real key, the one that
// signs the modern fixtures' RSA packages.
std::string RpmVerifyModernInput(const std::uint8_t* data, std::size_t size);

// The input both as a package file and as a key file given to the inspections, whose findings then
// explain every verdict under both policies.
std::string InspectionInput(const std::uint8_t* data, std::size_t size);

// The input as a key file and a package (a four-octet big-endian length, the key file, then the
// package), verified under the policies: a package the legacy policy calls signed and the modern
// policy refuses is a finding, unless one of the exceptions that the README lists explains it; so
// is a package the strict policy calls signed and the modern policy refuses, without exception.
std::string PolicyPromiseInput(const std::uint8_t* data, std::size_t size);

struct Target {
    // The folder of its regression inputs under fuzz/regressions; the binary is name + "_fuzzer".
    const char* name;
    Entry entry;
};

inline constexpr Target Targets[] = {
    {"pgp_message", PgpMessageInput},
    {"pgp_armored", PgpArmoredInput},
    {"certificate_store", CertificateStoreInput},
    {"rpm_verify", RpmVerifyInput},
    {"pgp_keyring", PgpKeyringInput},
    {"pgp_signature", PgpSignatureInput},
    {"rpm_verify_modern", RpmVerifyModernInput},
    {"inspection", InspectionInput},
    {"policy_promise", PolicyPromiseInput},
};

// The entry of the named target, or null.
Entry FindEntry(const std::string& name);

}  // namespace fuzz
