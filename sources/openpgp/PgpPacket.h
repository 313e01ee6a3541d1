#pragma once
// Common base of the OpenPGP packets the engine reads: the packet's total length, the old-format
// header, and the algorithm tests that every packet kind applies.

#include <cstdint>
#include <string>

#include "support/ByteReader.h"

class PgpPacket {
public:
    // Total packet length, header included.
    std::uint32_t _Length = 0;

    // Decodes the old-format header at packet, of which the caller holds available bytes. Returns
    // the total packet length and stores the header length. Refuses a header or a total length that
    // runs past the available bytes before reading beyond them.
    static std::uint32_t ParseLengthTag(const std::uint8_t* packet, std::uint32_t available,
                                        std::uint32_t& headerLength);
    // The same at the reader's position: reads the header, checks that the body is there and
    // returns its length, the reader left at the body's first octet.
    static std::uint32_t ReadLengthTag(ByteReader& packets);

    // Readable names for messages: "RSA", "EdDSA", "ECDSA", ... and "SHA256", ...; an identifier
    // without a name is given as "algorithm N".
    static std::string PublicKeyAlgorithmName(std::uint8_t algorithm);
    static std::string HashAlgorithmName(std::uint8_t algorithm);
    // The same for a sentence that says "algorithm" already: a known name, else the number alone.
    static std::string PublicKeyAlgorithmInText(std::uint8_t algorithm);
    static std::string HashAlgorithmInText(std::uint8_t algorithm);

    // Only RSA keys and signatures are supported.
    void CheckPublicKeyAlgorithm(char algorithm) const;
    void CheckHashAlgorithm(char algorithm) const;

protected:
    PgpPacket() = default;
    ~PgpPacket() = default;
    PgpPacket(const PgpPacket&) = delete;
    PgpPacket& operator=(const PgpPacket&) = delete;

    // Reads the header, sets _Length and returns a reader over the body alone, so that no field of
    // the packet can be read from beyond the packet.
    ByteReader ReadBody(const std::uint8_t* packet, std::uint32_t available);
    // The same for the packet at the reader's position; the reader moves past the whole packet.
    ByteReader ReadBody(ByteReader& packets);
};
