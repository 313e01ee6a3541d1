#pragma once
// The certificate store: knows where the trusted OpenPGP public key file is and turns it into a
// certificate, reading and parsing the file anew on every load. The signatures of one package
// share one load (LoadPgpPublicKeyOnce). A session's key, read once (SetPgpPublicKey), is parsed
// once per thread and shared by all the packages that thread checks with it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "openpgp/Certificate.h"
#include "openpgp/PgpCertificate.h"
#include "support/Singleton.h"
#include "support/SoapWrap.h"
#include "openpgp/TrustedKey.h"

class CertificateManager : public Singleton<CertificateManager> {
public:
    ~CertificateManager() override;

    void SetPgpPublicKeyFilePath(const std::string& path);
    // The key of every load from now on: these bytes, not a file. The certificate made from them
    // stays while the same key is set again, so the packages of one session share it.
    void SetPgpPublicKey(std::shared_ptr<const TrustedKey> key);

    // The certificates returned stay valid until the next certificate of the same format is made;
    // the store owns them. A raise leaves the store as it was.
    Certificate* LoadPgpPublicKey();
    // The certificate of the first load since the path was last set, loaded now when there is
    // none: each package verification sets the path, so its signatures share one read of the key
    // file and all meet the same key, however many there are. A failed load is not remembered.
    Certificate* LoadPgpPublicKeyOnce();
    Certificate* LoadCertificateFromFile(const std::string& path, soapWrap::CertificateFileFormat format);
    Certificate* CreateCertificate(const std::uint8_t* data, std::size_t size, soapWrap::CertificateFileFormat format);

private:
    friend class Singleton<CertificateManager>;
    CertificateManager() = default;

    std::string _PgpPublicKeyFilePath;
    // Set by SetPgpPublicKey, cleared by SetPgpPublicKeyFilePath. Held, so that a later key cannot
    // be taken for this one at the same address.
    std::shared_ptr<const TrustedKey> _TrustedKey;
    // What LoadPgpPublicKeyOnce answers with; cleared whenever the path is set or another
    // certificate takes the place of this one.
    Certificate* _PgpPublicKeyOfPath = nullptr;
    std::map<soapWrap::CertificateFileFormat, std::unique_ptr<PgpCertificate>> _Certificates;
    // For raw certificate bytes; nothing fills it yet.
    std::map<soapWrap::CertificateFileFormat, soapWrap::Binary*> _Binaries;
};
