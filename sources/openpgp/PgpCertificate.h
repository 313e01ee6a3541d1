#pragma once
// A certificate made from an OpenPGP public key file: the RSA provider of its public key, and the
// parsed file, whose last signature packet names the key ID that signatures must carry.

#include <memory>

#include "openpgp/Certificate.h"
#include "crypto/Csp.h"
#include "openpgp/PgpMessage.h"

class PgpCertificate : public Certificate {
public:
    // Takes the message over. Refuses a null message, and a message without a public key packet or
    // without a signature packet.
    explicit PgpCertificate(std::unique_ptr<PgpMessage> message);
    ~PgpCertificate();

    // Declared in this order so that the provider is released before the message.
    std::unique_ptr<PgpMessage> _Message;
    std::unique_ptr<Csp> _Csp;
};
