/*
 * Turns the configured key, either a file path or bytes already in memory, into a parsed
 * certificate kept in one slot per format. The two setters choose the source and forget the
 * remembered certificate. Both load paths end in CreateCertificate, which fills the slot, and
 * LoadPgpPublicKeyOnce remembers the result for later calls.
 */
#include "entry/CertificateManager.h"

#include <vector>

#include "support/Exceptions.h"
#include "openpgp/PgpMessage.h"

CertificateManager::~CertificateManager() = default;

void CertificateManager::SetPgpPublicKeyFilePath(const std::string& path) {
    _PgpPublicKeyFilePath = path;
    _TrustedKey.reset();
    _PgpPublicKeyOfPath = nullptr;
}

void CertificateManager::SetPgpPublicKey(std::shared_ptr<const TrustedKey> key) {
    if (key == _TrustedKey) {
        return;
    }
    // The path is taken before the move on the next line empties key.
    _PgpPublicKeyFilePath = key ? key->Path() : std::string();
    _TrustedKey = std::move(key);
    _PgpPublicKeyOfPath = nullptr;
}

Certificate* CertificateManager::LoadPgpPublicKey() {
    if (_TrustedKey) {
        const std::span<const std::uint8_t> bytes = _TrustedKey->Bytes();
        return CreateCertificate(bytes.data(), bytes.size(), soapWrap::PgpPublicKeyFile);
    }
    return LoadCertificateFromFile(_PgpPublicKeyFilePath, soapWrap::PgpPublicKeyFile);
}

Certificate* CertificateManager::LoadPgpPublicKeyOnce() {
    if (_PgpPublicKeyOfPath == nullptr) {
        // CreateCertificate may clear this field while it replaces the slot, so the new pointer is
        // stored only after the load returns.
        _PgpPublicKeyOfPath = LoadPgpPublicKey();
    }
    return _PgpPublicKeyOfPath;
}

Certificate* CertificateManager::LoadCertificateFromFile(const std::string& path, soapWrap::CertificateFileFormat format) {
    const std::vector<std::uint8_t> content = TrustedKey::ReadFile(path);
    return CreateCertificate(content.data(), content.size(), format);
}

Certificate* CertificateManager::CreateCertificate(const std::uint8_t* data, std::size_t size,
                                                   soapWrap::CertificateFileFormat format) {
    if (format != soapWrap::PgpPublicKeyFile) {
        throw NotImplementedException("Not implemented certificate format");
    }
    // Packet lengths are 32-bit counts, which the store's reading caps the file at.
    TrustedKey::RequireReadable(size, KeyFileReading::Legacy());
    // The size check above makes the narrowing to 32 bits lossless.
    auto certificate = std::make_unique<PgpCertificate>(
        std::make_unique<PgpMessage>(data, static_cast<std::uint32_t>(size)));
    // Replaced only now, so that a failure above keeps the earlier certificate.
    std::unique_ptr<PgpCertificate>& slot = _Certificates[format];
    // The assignment below destroys the slot's old certificate, so a remembered pointer to it must
    // be dropped first or it would dangle.
    if (slot.get() == _PgpPublicKeyOfPath) {
        _PgpPublicKeyOfPath = nullptr;
    }
    slot = std::move(certificate);
    return slot.get();
}
