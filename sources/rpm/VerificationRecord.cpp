/*
 * Keeps the record's special members out of line and lends its items, or a shared empty list while
 * no set exists.
 */
#include "rpm/VerificationRecord.h"

#include "support/FileHelper.h"

VerificationRecord::VerificationRecord() = default;
VerificationRecord::~VerificationRecord() = default;

const std::vector<VerifyItem>& VerificationRecord::Items() const {
    static const std::vector<VerifyItem> none;
    return _Set ? _Set->Items() : none;
}
