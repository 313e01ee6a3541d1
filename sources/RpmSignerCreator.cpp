/*
 * Recognises an RPM package by the magic at offset 0 and the version at offset 4, and makes its
 * signer.
 */
#include "RpmSignerCreator.h"

#include "RpmLayout.h"
#include "RpmSigner.h"

bool RpmSignerCreator::IsMe(FileHelper* file) {
    if (file->GetUInt32(0) != RpmLeadMagicHostOrder) {
        return false;
    }
    return file->GetUInt16(4) == RpmLeadVersionHostOrder;
}

std::unique_ptr<Signer> RpmSignerCreator::GetSigner(unsigned int argument) {
    return std::make_unique<RpmSigner>(argument);
}
