#pragma once
// One OpenPGP signature over data whose unfinished SHA-1 digest sits in slot 0, verified against
// the key of the certificate store.

#include <cstddef>
#include <string>

#include "openpgp/PgpSignatureData.h"
#include "crypto/Signature.h"

class PgpSignature : public Signature {
public:
    // The packet is not owned and must outlive the object.
    explicit PgpSignature(const PgpSignatureData* packet);
    ~PgpSignature() override = default;

    // Signed or InvalidSignature; on a signature type other than a binary document, a hash other
    // than SHA-1, a digest or key ID mismatch a reason is appended to message.
    // The digest in slot 0 is left unfinished, so it can serve the next signature too.
    ProcessingResult Verify(std::string& message) const override;
    int Sign(soapWrap::Binary* target, const soapWrap::Binary* source, std::string& message) override;
    soapWrap::HashAlgorithm GetHashAlgorithm() override;
    std::size_t GetSignedSize() override;

    const PgpSignatureData* _SignatureData;
};
