#include "CertificateManager.h"

#include <vector>

#include "Exceptions.h"
#include "FileHelper.h"
#include "PgpMessage.h"

CertificateManager::~CertificateManager() = default;

void CertificateManager::SetPgpPublicKeyFilePath(const std::string& path) {
    _PgpPublicKeyFilePath = path;
    _PgpPublicKeyOfPath = nullptr;
}

Certificate* CertificateManager::LoadPgpPublicKey() {
    return LoadCertificateFromFile(_PgpPublicKeyFilePath, soapWrap::PgpPublicKeyFile);
}

Certificate* CertificateManager::LoadPgpPublicKeyOnce() {
    if (_PgpPublicKeyOfPath == nullptr) {
        _PgpPublicKeyOfPath = LoadPgpPublicKey();
    }
    return _PgpPublicKeyOfPath;
}

Certificate* CertificateManager::LoadCertificateFromFile(const std::string& path, soapWrap::CertificateFileFormat format) {
    std::vector<std::uint8_t> content;
    {
        // A key path that names a FIFO or a device must not hold the verification up.
        FileHelper file(path, FileHelper::Accept::RegularFile);
        content.resize(file.GetLoadableSize());
        if (!content.empty()) {
            // Fewer bytes only when the file shrank meanwhile.
            content.resize(static_cast<std::size_t>(file.Read(content.data(), 0, content.size())));
        }
    }
    return CreateCertificate(content.data(), content.size(), format);
}

Certificate* CertificateManager::CreateCertificate(const std::uint8_t* data, std::size_t size,
                                                   soapWrap::CertificateFileFormat format) {
    if (format != soapWrap::PgpPublicKeyFile) {
        throw NotImplementedException("Not implemented certificate format");
    }
    // Packet lengths are 32-bit counts.
    if (size > UINT32_MAX) {
        throw DataFormatException("PGP public key file is too large");
    }
    auto certificate = std::make_unique<PgpCertificate>(
        std::make_unique<PgpMessage>(data, static_cast<std::uint32_t>(size)));
    // Replaced only now, so that a failure above keeps the earlier certificate.
    std::unique_ptr<PgpCertificate>& slot = _Certificates[format];
    if (slot.get() == _PgpPublicKeyOfPath) {
        _PgpPublicKeyOfPath = nullptr;
    }
    slot = std::move(certificate);
    return slot.get();
}
