#pragma once
// One OpenPGP signature over data whose unfinished SHA-1 digest sits in slot 0, verified against
// the key of the certificate store.

#include <cstddef>
#include <string>
#include <string_view>

#include "openpgp/PgpClassicCheck.h"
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

    // The reasons Verify gives. Each is appended after one space, so that it reads on from what
    // the message already held (the caller prefixes its own words).
    static constexpr std::string_view DigestMismatchReason = "Digest does not correspondent to the signature";
    static constexpr std::string_view DifferentKeyReason = "The file is signed with a different PGP certificate";
    static void AppendReason(std::string& message, std::string_view reason);

    // From now on Verify also writes into check what it compared and which rule refused; null
    // (the default) records nothing. The check is not owned and must outlive the calls.
    void RecordInto(PgpClassicCheck* check) { _Check = check; }

    const PgpSignatureData* _SignatureData;

private:
    // What Verify tells the record, when there is one: the packet's values and the computed
    // digest's first bytes; then the rule that refused it.
    void RecordPacket(const std::uint8_t* digest, std::uint32_t length) const;
    ProcessingResult Refuse(PgpClassicCheck::Rule rule) const;

    PgpClassicCheck* _Check = nullptr;
};
