#include "openpgp/PgpCertificate.h"

#include "support/Exceptions.h"
#include "crypto/RsaCsp.h"

PgpCertificate::PgpCertificate(std::unique_ptr<PgpMessage> message) : _Message(std::move(message)) {
    if (!_Message) {
        throw ArgumentException("Function PgpCertificate::PgpCertificate does not allows NULL value as argument");
    }
    if (!_Message->_PublicKey) {
        throw DataFormatException("PGP public key packet is missing");
    }
    // Without it there is no key ID to compare signatures with.
    if (!_Message->_SignatureData) {
        throw DataFormatException("PGP signature packet is missing");
    }
    const MPI& modulus = *_Message->_PublicKey->_Modulus;
    const MPI& exponent = *_Message->_PublicKey->_Exponent;
    // A bit count is 16 bits wide, so the octet counts fit an int.
    _Csp = std::make_unique<RsaCsp>(modulus.GetValue(), static_cast<int>(modulus.GetLengthInBytes()),
                                    exponent.GetValue(), static_cast<int>(exponent.GetLengthInBytes()));
}

PgpCertificate::~PgpCertificate() = default;
