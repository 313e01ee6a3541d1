#pragma once
// A signer reads a file's embedded signature, digests the signed data and asks a signature
// object for the verdict.

#include <cstdint>
#include <memory>
#include <string>

#include "support/Base.h"
#include "support/FileHelper.h"
#include "crypto/Signature.h"

class Signer : public Base {
public:
    explicit Signer(unsigned int argument) : _Argument(argument) {}
    virtual ~Signer();
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    virtual ProcessingResult Process(bool first, bool writeThrough, std::string& message) = 0;
    virtual void BuildContentInfo() = 0;

    // The signer owns the file it processes.
    void AttachInputFile(std::unique_ptr<FileHelper> file) { _InputFile = std::move(file); }
    // The output file stays its owner's; the signer removes it from disk when it is destroyed
    // while still open.
    void AttachOutputFile(FileHelper* file) { _OutputFile = file; }

protected:
    std::unique_ptr<FileHelper> _InputFile;
    FileHelper* _OutputFile = nullptr;
    std::uint32_t _State = 1;
    std::uint32_t _Argument;
};
