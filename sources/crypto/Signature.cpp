/*
 * Keeps a signature's digests and additional info by numeric id. Digests live in one of two
 * states: a single borrowed pointer, or a table that owns its entries; SetDigest moves from the
 * first to the second and never back, and GetDigest looks in whichever is active.
 */
#include "crypto/Signature.h"

#include "support/Exceptions.h"

Signature::~Signature() = default;

void Signature::SetDigest(std::int32_t id, DigestBase* digest) {
    if (_InPlaceDigest == nullptr && !_Digests) {
        _InPlaceDigest = digest;
        _InPlaceDigestId = id;
        return;
    }
    // Every allocation comes before any pointer is adopted, so a failure leaves ownership unchanged.
    if (!_Digests) {
        auto digests = std::make_unique<std::map<std::int32_t, std::unique_ptr<DigestBase>>>();
        auto inPlace = digests->try_emplace(_InPlaceDigestId).first;
        // With id 0 held and id 1 arriving, the table gets two entries; with id 0 arriving again,
        // isNew is false and only the earlier digest is adopted.
        auto [added, isNew] = digests->try_emplace(id);
        inPlace->second.reset(_InPlaceDigest);
        if (isNew) {
            added->second.reset(digest);
        }
        _Digests = std::move(digests);
        _InPlaceDigest = nullptr;
        return;
    }
    auto [added, isNew] = _Digests->try_emplace(id);
    if (isNew) {
        added->second.reset(digest);
    }
}

DigestBase* Signature::GetDigest(std::int32_t id) const {
    if (_InPlaceDigest != nullptr) {
        if (id == _InPlaceDigestId) {
            return _InPlaceDigest;
        }
    } else if (_Digests) {
        auto it = _Digests->find(id);
        if (it != _Digests->end() && it->second) {
            return it->second.get();
        }
    }
    throw OutOfRangeException("Signature does not contain a digest with typeId = " + std::to_string(id));
}

void Signature::SetAdditionalInfo(std::int32_t id, soapWrap::Binary* value) {
    // Erased first because emplace keeps an existing entry; this way the last value set wins.
    _AdditionalInfo.erase(id);
    _AdditionalInfo.emplace(id, value);
}

soapWrap::Binary* Signature::GetAdditionalInfo(std::int32_t id) const {
    auto it = _AdditionalInfo.find(id);
    return it == _AdditionalInfo.end() ? nullptr : it->second;
}
