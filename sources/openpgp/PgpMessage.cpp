/*
 * Reads key data into the packet objects it holds, going straight to the packet walk when the data
 * is raw and undoing the ASCII armor first when it is not. The walk hands each packet to a parse
 * step whose returned length moves it to the next one. A later key or signature replaces an
 * earlier one, and an exception from any step ends the reading.
 */
#include "openpgp/PgpMessage.h"

#include <vector>

#include "openpgp/PgpPacketTag.h"
#include "openpgp/PgpArmor.h"
#include "support/ByteReader.h"
#include "support/Exceptions.h"

PgpMessage::PgpMessage(const std::uint8_t* data, std::uint32_t size) {
    if (size == 0) {
        return;
    }
    if (PgpArmor::HoldsPackets({data, size})) {
        Walk(data, size);
        return;
    }
    // This buffer is gone when the constructor returns, so the packet objects must not keep
    // pointers into it.
    const std::vector<std::uint8_t> packets = PgpArmor::Decode({data, size}, KeyFileReading::Legacy());
    Walk(packets.data(), static_cast<std::uint32_t>(packets.size()));
}

void PgpMessage::Walk(const std::uint8_t* data, std::uint32_t size) {
    std::uint32_t remaining = size;
    while (remaining > 0) {
        // Never more than remaining, and at least the two header octets.
        const std::uint32_t length = ParsePacket(data + (size - remaining), remaining);
        remaining -= length;
    }
}

std::uint32_t PgpMessage::ParsePacket(const std::uint8_t* packet, std::uint32_t available) {
    const std::uint8_t tagOctet = ByteReader(packet, available).U8("OpenPGP packet header");
    if ((tagOctet & 0x40) != 0) {
        throw DataFormatException("New OpenPGP packets format are not supported");
    }
    // Bits 2 to 5 hold the tag: 0x99 gives 6, a public key.
    switch (static_cast<PgpPacketTag>((tagOctet >> 2) & 0x0F)) {
    case PgpPacketTag::PublicKey:
        _PublicKey = std::make_unique<PgpPublicKey>(packet, available);
        return _PublicKey->_Length;
    case PgpPacketTag::UserId:
    case PgpPacketTag::PublicSubkey: {
        std::uint32_t headerLength = 0;
        // Stepped over by its length alone; the body is never looked at.
        return PgpPacket::ParseLengthTag(packet, available, headerLength);
    }
    case PgpPacketTag::Signature:
        _SignatureData = std::make_unique<PgpSignatureData>(packet, available);
        return _SignatureData->_Length;
    default:
        throw DataFormatException("Unsupported packet tag");
    }
}

bool PgpMessage::SkipHeader(const std::uint8_t* text, std::size_t size, const std::uint8_t*& bodyStart,
                            std::uint32_t& bodyLength) {
    std::size_t checksumAt = 0;
    return PgpArmor::FindOneBlock(text, size, bodyStart, bodyLength, checksumAt);
}
