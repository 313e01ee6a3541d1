/*
 * Ties recognition to the classic signer: a file is claimed only if the legacy policy's package
 * test accepts it.
 */
#include "rpm/RpmSignerCreator.h"

#include "rpm/RpmPackage.h"
#include "rpm/RpmSigner.h"
#include "rpm/VerifyPolicy.h"

bool RpmSignerCreator::IsMe(FileHelper* file) { return RpmPackage::IsPackageFor(*file, VerifyPolicy::Legacy()); }

std::unique_ptr<Signer> RpmSignerCreator::GetSigner(unsigned int argument) {
    return std::make_unique<RpmSigner>(argument);
}
