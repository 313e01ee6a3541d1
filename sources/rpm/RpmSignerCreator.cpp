#include "rpm/RpmSignerCreator.h"

#include <array>
#include <cstdint>

#include "support/ByteReader.h"
#include "rpm/RpmLayout.h"
#include "rpm/RpmSigner.h"

bool RpmSignerCreator::IsMe(FileHelper* file) {
    if (file->IsFolder()) {
        return false;
    }
    // A file shorter than a lead reads as if zero bytes followed it, and so is not a package.
    std::array<std::uint8_t, RpmLeadSize> bytes{};
    file->Read(bytes.data(), 0, bytes.size());
    ByteReader reader(bytes.data(), bytes.size());
    const RpmLead lead = ReadRpmLead(reader);
    return lead._Magic == RpmLeadMagic && lead._MajorVersion == RpmLeadMajorVersion &&
           lead._MinorVersion == RpmLeadMinorVersion;
}

std::unique_ptr<Signer> RpmSignerCreator::GetSigner(unsigned int argument) {
    return std::make_unique<RpmSigner>(argument);
}
