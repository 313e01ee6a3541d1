#include "openpgp/PgpSignature.h"

#include <algorithm>
#include <memory>
#include <new>

// The trusted key is the one the current rpm_verify call named; the process-wide store that the
// entry point fills holds it, so the verifier asks the layer above for it.
#include "entry/CertificateManager.h"
#include "crypto/PgpHashAlgorithm.h"
#include "support/Exceptions.h"
#include "openpgp/PgpCertificate.h"

namespace {

// The caller's unfinished digest of the signed data.
constexpr std::int32_t SignedDataDigest = 0;
// OpenSSL's identifier of SHA-1: verification always works with SHA-1.
constexpr int Sha1Nid = 64;

}  // namespace

PgpSignature::PgpSignature(const PgpSignatureData* packet) : _SignatureData(packet) {}

ProcessingResult PgpSignature::Verify(std::string& message) const {
    std::unique_ptr<DigestBase> digest = GetDigest(SignedDataDigest)->Copy();
    const std::uint32_t length = digest->GetLength();
    _SignatureData->FeedHashedMaterial(*digest);
    const std::uint8_t* value = digest->GetValue();

    // Every store certificate is a PgpCertificate.
    const auto* certificate =
        static_cast<const PgpCertificate*>(CertificateManager::Instance()->LoadPgpPublicKeyOnce());

    RecordPacket(value, length);
    if (_SignatureData->_SignatureType != PgpSignatureData::BinaryDocumentType) {
        message += PgpSignatureData::NotBinaryDocumentReason;
        return Refuse(PgpClassicCheck::Rule::SignatureType);
    }
    // The value is SHA-1 whatever the packet names; a version 3 packet's hash octet is not signed,
    // so one that names another hash was changed after signing.
    if (static_cast<PgpHashAlgorithm>(_SignatureData->_HashAlgorithmId) != PgpHashAlgorithm::Sha1 ||
        !std::equal(_SignatureData->_HashLeft16, _SignatureData->_HashLeft16 + 2, value)) {
        AppendReason(message, DigestMismatchReason);
        return Refuse(static_cast<PgpHashAlgorithm>(_SignatureData->_HashAlgorithmId) != PgpHashAlgorithm::Sha1
                          ? PgpClassicCheck::Rule::HashAlgorithm
                          : PgpClassicCheck::Rule::DigestPrefix);
    }
    const std::uint8_t* keyId = certificate->_Message->_SignatureData->_IssuerID;
    if (_Check != nullptr) {
        std::copy_n(keyId, 8, _Check->_TrustedKey.begin());
    }
    if (!std::equal(_SignatureData->_IssuerID, _SignatureData->_IssuerID + 8, keyId)) {
        AppendReason(message, DifferentKeyReason);
        return Refuse(PgpClassicCheck::Rule::IssuerKey);
    }
    const MPI& signature = *_SignatureData->_Signature;
    const int verified = certificate->_Csp->Verify(Sha1Nid, value, length, signature.GetValue(),
                                                   static_cast<std::uint32_t>(signature.GetLengthInBytes()));
    if (verified == Csp::Unavailable) {
        throw std::bad_alloc();  // no verdict: the check could not run
    }
    return verified == 1 ? Signed : Refuse(PgpClassicCheck::Rule::SignatureValue);
}

void PgpSignature::RecordPacket(const std::uint8_t* digest, std::uint32_t length) const {
    if (_Check == nullptr) return;
    *_Check = PgpClassicCheck{};
    _Check->_Checked = true;
    _Check->_SignatureType = _SignatureData->_SignatureType;
    _Check->_HashAlgorithmId = _SignatureData->_HashAlgorithmId;
    std::copy_n(_SignatureData->_HashLeft16, 2, _Check->_StoredPrefix.begin());
    std::copy_n(digest, std::min<std::uint32_t>(length, 2), _Check->_ComputedPrefix.begin());
    std::copy_n(_SignatureData->_IssuerID, 8, _Check->_Issuer.begin());
}

ProcessingResult PgpSignature::Refuse(PgpClassicCheck::Rule rule) const {
    if (_Check != nullptr) {
        _Check->_Refused = rule;
    }
    return InvalidSignature;
}

void PgpSignature::AppendReason(std::string& message, std::string_view reason) {
    message += ' ';
    message += reason;
}

int PgpSignature::Sign(soapWrap::Binary*, const soapWrap::Binary*, std::string&) { return 2; }

soapWrap::HashAlgorithm PgpSignature::GetHashAlgorithm() {
    throw NotImplementedException("PgpSignature::GetHashAlgorithm() is not implemented");
}

std::size_t PgpSignature::GetSignedSize() {
    throw NotImplementedException("PgpSignature::GetSignedSize() is not implemented");
}
