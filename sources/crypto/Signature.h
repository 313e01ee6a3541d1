#pragma once
// A signature object: the digests computed over the signed data, and a verdict on them.

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "support/Base.h"
#include "crypto/DigestBase.h"
#include "support/SoapWrap.h"

enum ProcessingResult : std::int32_t {
    NotSigned = 0,
    Signed = 1,
    InvalidSignature = 2,
    InvalidHash = 3,
    InvalidStructure = 4,
    InternalError = 5,
};

// The status that a verification answers for a verdict (rpm_verify's RPM_STATUS: 0 signed, 1 not
// signed, 2 to 5 as here): the two orders differ in their first two values, so every crossing from
// one to the other goes through these two.
constexpr std::int32_t AnswerStatus(ProcessingResult result) {
    if (result == NotSigned) return 1;
    if (result == Signed) return 0;
    return result;
}
// The verdict of an answered status; one outside 0 to 5 is an error.
constexpr ProcessingResult ResultOfAnswerStatus(std::int32_t status) {
    if (status == 0) return Signed;
    if (status == 1) return NotSigned;
    return status > 1 && status <= InternalError ? static_cast<ProcessingResult>(status) : InternalError;
}

// The name of an answered status, as reports and the library give it: "signed", "not_signed",
// "invalid_signature", "invalid_hash", "invalid_structure", "error"; "unknown" outside 0 to 5.
constexpr const char* AnswerStatusName(std::int32_t status) {
    constexpr const char* names[] = {"signed", "not_signed", "invalid_signature", "invalid_hash",
                                     "invalid_structure", "error"};
    return status >= 0 && status < static_cast<std::int32_t>(std::size(names)) ? names[status] : "unknown";
}

// Digest slots that the signer fills and the signature objects read.
enum DigestSlot : std::int32_t {
    HeaderSha1Digest = 0,
    PayloadSha1Digest = 1,
    PayloadMd5Digest = 2,
};

class Signature : public Base {
public:
    Signature() = default;
    virtual ~Signature();
    Signature(const Signature&) = delete;
    Signature& operator=(const Signature&) = delete;

    virtual ProcessingResult Verify(std::string& message) const = 0;
    virtual int Sign(soapWrap::Binary* target, const soapWrap::Binary* source, std::string& message) = 0;
    virtual soapWrap::HashAlgorithm GetHashAlgorithm() = 0;
    virtual void UpdateDigests() {}
    virtual std::size_t GetSignedSize() = 0;

    // A lone digest is only borrowed; once a second one arrives, every digest of the table is
    // owned and released with the object. An identifier that is already held keeps its digest and
    // the new pointer is left to the caller.
    void SetDigest(std::int32_t id, DigestBase* digest);
    DigestBase* GetDigest(std::int32_t id) const;

    void SetAdditionalInfo(std::int32_t id, soapWrap::Binary* value);
    soapWrap::Binary* GetAdditionalInfo(std::int32_t id) const;

private:
    std::unique_ptr<std::map<std::int32_t, std::unique_ptr<DigestBase>>> _Digests;
    DigestBase* _InPlaceDigest = nullptr;
    std::int32_t _InPlaceDigestId = 0;
    std::map<std::int32_t, soapWrap::Binary*> _AdditionalInfo;
};
