/*
 * Names a digest's type for use in messages; a type outside the four listed cases raises
 * DigestException instead.
 */
#include "crypto/DigestBase.h"

#include "support/Exceptions.h"

std::string DigestBase::GetTypeName() const {
    switch (_Type) {
    case soapWrap::Sha1:
        return "SHA1";
    case soapWrap::Sha2:
        return "SHA2";
    case soapWrap::Md5:
        return "MD5";
    case soapWrap::PeHeaderHash:
        return "PE Header Hash";
    }
    throw DigestException("Undefined type of digest");
}
