#pragma once

#include "rpm/SignerCreator.h"

class RpmSignerCreator : public SignerCreator {
public:
    // True for an RPM package with a version 3.0 lead.
    bool IsMe(FileHelper* file) override;
    std::unique_ptr<Signer> GetSigner(unsigned int argument) override;
};
