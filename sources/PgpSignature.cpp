/*
 * Verifies an OpenPGP signature with the public key certificate that CertificateManager holds.
 * Verify completes a copy of the caller's digest with the signature's own hashed material, then
 * compares the two leading digest octets and the issuer key ID before it starts the public key
 * operation. The first two mismatches append their reason to message.
 */
#include "PgpSignature.h"

#include <algorithm>
#include <memory>

#include "BigEndian.h"
#include "CertificateManager.h"
#include "Exceptions.h"
#include "PgpCertificate.h"

namespace {

// The caller's unfinished digest of the signed data.
constexpr std::int32_t SignedDataDigest = 0;
// OpenSSL's identifier of SHA-1: verification always works with SHA-1.
constexpr int Sha1Nid = 64;

// Version 4 hashes the first body octets and the hashed subpackets, then this trailer: the
// version, 0xFF and the count of those octets.
void FeedVersion4HashedMaterial(DigestBase& digest, const PgpSignatureData& packet) {
    const std::uint32_t hashedLength = packet._HashedLength;
    std::uint8_t head[6] = {packet._Version, packet._SignatureType, packet._PublicKeyAlgorithm,
                            packet._HashAlgorithmId};
    StoreU16(head + 4, static_cast<std::uint16_t>(hashedLength));
    digest.Update(head, sizeof head);
    digest.Update(packet._HashedData.get(), hashedLength);
    std::uint8_t trailer[6] = {0x04, 0xFF};
    // Counts the six head octets too: with 29 octets of subpackets the total is 35, and the
    // trailer is 04 FF 00 00 00 23.
    StoreU32(trailer + 2, static_cast<std::uint32_t>(sizeof head + hashedLength));
    digest.Update(trailer, sizeof trailer);
}

}  // namespace

PgpSignature::PgpSignature(const PgpSignatureData* packet) : _SignatureData(packet) {}

ProcessingResult PgpSignature::Verify(std::string& message) const {
    // Finishing a digest ends it, so the work is done on a copy and the caller's digest stays open
    // for another verification.
    std::unique_ptr<DigestBase> digest = GetDigest(SignedDataDigest)->Copy();
    const std::uint32_t length = digest->GetLength();
    if (_SignatureData->_Version == 4) {
        FeedVersion4HashedMaterial(*digest, *_SignatureData);
    } else {
        // Other versions append their stored octets as they are, with no head or trailer.
        digest->Update(_SignatureData->_HashedData.get(), _SignatureData->_HashedLength);
    }
    // The value lives inside the digest object, which must therefore outlast the checks below.
    const std::uint8_t* value = digest->GetValue();

    // Every store certificate is a PgpCertificate.
    const auto* certificate =
        static_cast<const PgpCertificate*>(CertificateManager::Instance()->LoadPgpPublicKeyOnce());

    if (!std::equal(_SignatureData->_HashLeft16, _SignatureData->_HashLeft16 + 2, value)) {
        message += " Digest does not correspondent to the signature";
        return InvalidSignature;
    }
    // The expected ID is the issuer named by the signature packet in the key file; it is not
    // calculated from the key itself.
    const std::uint8_t* keyId = certificate->_Message->_SignatureData->_IssuerID;
    if (!std::equal(_SignatureData->_IssuerID, _SignatureData->_IssuerID + 8, keyId)) {
        message += " The file is signed with a different PGP certificate";
        return InvalidSignature;
    }
    const MPI& signature = *_SignatureData->_Signature;
    // A failure here yields InvalidSignature without adding text to message.
    const int verified = certificate->_Csp->Verify(Sha1Nid, value, length, signature.GetValue(),
                                                   static_cast<std::uint32_t>(signature.GetLengthInBytes()));
    return verified != 0 ? Signed : InvalidSignature;
}

int PgpSignature::Sign(soapWrap::Binary*, const soapWrap::Binary*, std::string&) { return 2; }

soapWrap::HashAlgorithm PgpSignature::GetHashAlgorithm() {
    throw NotImplementedException("PgpSignature::GetHashAlgorithm() is not implemented");
}

std::size_t PgpSignature::GetSignedSize() {
    throw NotImplementedException("PgpSignature::GetSignedSize() is not implemented");
}
