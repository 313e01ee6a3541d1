/*
 * Fills a message from key data: raw packets are walked as they are, while other input is
 * armor-decoded first. One reader passes from packet to packet, so each parse must leave it
 * exactly at the next header. A later public key or signature packet replaces the earlier one.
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
        Walk(ByteReader(data, size));
        return;
    }
    const std::vector<std::uint8_t> packets = PgpArmor::Decode({data, size}, KeyFileReading::Legacy());
    Walk(ByteReader(packets.data(), static_cast<std::uint32_t>(packets.size())));
}

void PgpMessage::Walk(ByteReader packets) {
    // Each packet takes at least its two header octets.
    while (!packets.AtEnd()) ParsePacket(packets);
}

std::uint32_t PgpMessage::ParsePacket(const std::uint8_t* packet, std::uint32_t available) {
    ByteReader packets(packet, available);
    ParsePacket(packets);
    // At most available.
    return static_cast<std::uint32_t>(packets.Position());
}

void PgpMessage::ParsePacket(ByteReader& packets) {
    // Peeks through a copy, so the reader still stands at the header that the packet parsers read
    // again.
    const std::uint8_t tagOctet = ByteReader(packets).U8("OpenPGP packet header");
    if ((tagOctet & 0x40) != 0) {
        throw DataFormatException("New OpenPGP packets format are not supported");
    }
    // The old-format tag sits in bits 5 to 2: 0x99 >> 2 is 0x26, and its low four bits give 6, a
    // public key.
    switch (static_cast<PgpPacketTag>((tagOctet >> 2) & 0x0F)) {
    case PgpPacketTag::PublicKey:
        _PublicKey = std::make_unique<PgpPublicKey>(packets);
        break;
    case PgpPacketTag::UserId:
    case PgpPacketTag::PublicSubkey:
        // ReadLengthTag leaves the reader at the body, so skipping that length lands on the next
        // header.
        packets.Skip(PgpPacket::ReadLengthTag(packets), "OpenPGP packet");
        break;
    case PgpPacketTag::Signature:
        _SignatureData = std::make_unique<PgpSignatureData>(packets);
        break;
    default:
        throw DataFormatException("Unsupported packet tag");
    }
}

bool PgpMessage::SkipHeader(const std::uint8_t* text, std::size_t size, const std::uint8_t*& bodyStart,
                            std::uint32_t& bodyLength) {
    std::size_t checksumAt = 0;
    return PgpArmor::FindOneBlock(text, size, bodyStart, bodyLength, checksumAt);
}
