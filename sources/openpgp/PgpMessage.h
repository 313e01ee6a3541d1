#pragma once
// A sequence of OpenPGP packets, raw or as an ASCII-armored public key block: the last public key
// packet and the last signature packet found in it.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "openpgp/PgpPublicKey.h"
#include "openpgp/PgpSignatureData.h"

class PgpMessage {
public:
    // Reads every packet of the data; raises on the first bad one. The message keeps no pointer
    // into the data. Empty data gives a message without packets.
    PgpMessage(const std::uint8_t* data, std::uint32_t size);
    PgpMessage(const PgpMessage&) = delete;
    PgpMessage& operator=(const PgpMessage&) = delete;

    // Reads the packet at packet, of which available bytes remain, and returns its total length.
    std::uint32_t ParsePacket(const std::uint8_t* packet, std::uint32_t available);
    // The same for the packet at the reader's position; the reader moves past it.
    void ParsePacket(ByteReader& packets);

    // Finds the base64 body of an armored public key block that fills the text. Never reads
    // beyond the text; false when no complete block is there.
    static bool SkipHeader(const std::uint8_t* text, std::size_t size, const std::uint8_t*& bodyStart,
                           std::uint32_t& bodyLength);

    std::unique_ptr<PgpPublicKey> _PublicKey;
    std::unique_ptr<PgpSignatureData> _SignatureData;

private:
    void Walk(ByteReader packets);
};
