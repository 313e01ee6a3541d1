#pragma once
// Recognises one kind of file and makes the signer for it.

#include <memory>

#include "support/FileHelper.h"
#include "rpm/Signer.h"

class SignerCreator {
public:
    SignerCreator() = default;
    virtual ~SignerCreator() = default;
    SignerCreator(const SignerCreator&) = delete;
    SignerCreator& operator=(const SignerCreator&) = delete;

    virtual bool IsMe(FileHelper* file) = 0;
    // A new signer without files; the caller owns it.
    virtual std::unique_ptr<Signer> GetSigner(unsigned int argument) = 0;
};
