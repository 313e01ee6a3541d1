#include "FuzzEntries.h"

#include <openssl/obj_mac.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CertificateManager.h"
#include "Digest.h"
#include "Exceptions.h"
#include "KeyInspection.h"
#include "PackageInspection.h"
#include "PgpKeyring.h"
#include "PgpMessage.h"
#include "VerdictExplanation.h"
#include "rpmutil.h"

namespace fuzz {

namespace {

// Runs step. A failure of the engine's own exception family is the expected refusal of bad input
// and comes back as its text; any other exception (bad_alloc, out_of_range, ...) leaves, and so
// becomes a finding.
template <class Step>
bool Refused(Step step, std::string& refusal) {
    try {
        step();
        return false;
    } catch (const FileIoException& e) {
        refusal = e.what();
    } catch (const ArgumentException& e) {
        refusal = e.what();
    } catch (const DataFormatException& e) {
        refusal = e.what();
    } catch (const OutOfRangeException& e) {
        refusal = e.what();
    } catch (const DigestException& e) {
        refusal = e.what();
    } catch (const NotImplementedException& e) {
        refusal = e.what();
    } catch (const MpiSizeException& e) {
        refusal = e.what();
    }
    return true;
}

// What a message read from some bytes amounts to, for comparing two readings.
struct Reading {
    bool refused = false;
    std::string refusal;
    std::unique_ptr<PgpMessage> message;
};

Reading Read(const std::uint8_t* data, std::size_t size) {
    Reading reading;
    reading.refused = Refused(
        [&] { reading.message = std::make_unique<PgpMessage>(data, static_cast<std::uint32_t>(size)); },
        reading.refusal);
    return reading;
}

std::string Compare(const Reading& armored, const Reading& raw) {
    if (armored.refused != raw.refused || armored.refusal != raw.refusal) {
        return "armored reading [" + (armored.refused ? armored.refusal : "accepted") + "] differs from raw [" +
               (raw.refused ? raw.refusal : "accepted") + "]";
    }
    if (armored.refused) {
        return {};
    }
    const PgpMessage& a = *armored.message;
    const PgpMessage& r = *raw.message;
    if ((a._PublicKey == nullptr) != (r._PublicKey == nullptr) ||
        (a._SignatureData == nullptr) != (r._SignatureData == nullptr)) {
        return "armored and raw readings found different packets";
    }
    if (a._PublicKey != nullptr && a._PublicKey->_Length != r._PublicKey->_Length) {
        return "armored and raw readings differ in the public key packet";
    }
    if (a._SignatureData != nullptr &&
        (a._SignatureData->_Length != r._SignatureData->_Length ||
         std::memcmp(a._SignatureData->_IssuerID, r._SignatureData->_IssuerID,
                     sizeof a._SignatureData->_IssuerID) != 0)) {
        return "armored and raw readings differ in the signature packet";
    }
    return {};
}

std::string Base64Lines(const std::uint8_t* data, std::size_t size, std::size_t width, const char* lineBreak) {
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (i + 1 < size ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                    (i + 2 < size ? std::uint32_t{data[i + 2]} : 0);
        text += Alphabet[(group >> 18) & 63];
        text += Alphabet[(group >> 12) & 63];
        text += i + 1 < size ? Alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < size ? Alphabet[group & 63] : '=';
    }
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at += width) {
        lines += text.substr(at, width);
        lines += lineBreak;
    }
    return lines;
}

// A temporary folder for this process, with the one file that every input is written to.
class ScratchFile {
public:
    ScratchFile() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/signing-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        _Folder = pattern;
        _Path = _Folder + "/input.rpm";
    }
    ~ScratchFile() {
        unlink(_Path.c_str());
        rmdir(_Folder.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the file's content with the bytes.
    const std::string& Write(const std::uint8_t* data, std::size_t size) {
        std::FILE* file = std::fopen(_Path.c_str(), "wb");
        if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) {
            std::perror(_Path.c_str());
            std::abort();
        }
        return _Path;
    }

private:
    std::string _Folder;
    std::string _Path;
};

}  // namespace

std::string PgpMessageInput(const std::uint8_t* data, std::size_t size) {
    Read(data, size);
    return {};
}

std::string PgpArmoredInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return {};
    }
    const std::uint8_t shape = data[0];
    const std::uint8_t* packets = data + 1;
    const std::size_t packetsSize = size - 1;

    static constexpr std::size_t Widths[] = {64, 76, 4, 1 << 20};
    const char* lineBreak = (shape & 1) != 0 ? "\r\n" : "\n";
    std::string text = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
    text += lineBreak;
    if ((shape & 2) != 0) {
        text += "Version: GnuPG v1";
        text += lineBreak;
    }
    text += lineBreak;
    text += Base64Lines(packets, packetsSize, Widths[(shape >> 2) & 3], lineBreak);
    // The checksum is never compared, only its line looked for.
    text += "=AAAA";
    text += lineBreak;
    text += "-----END PGP PUBLIC KEY BLOCK-----";
    text += lineBreak;

    const Reading armored = Read(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // Raw packets begin with bit 7 set; other bytes would be taken for armored text themselves.
    if (packetsSize > 0 && (packets[0] & 0x80) == 0) {
        return {};
    }
    return Compare(armored, Read(packets, packetsSize));
}

std::string CertificateStoreInput(const std::uint8_t* data, std::size_t size) {
    CertificateManager* store = Singleton<CertificateManager>::Instance();
    Certificate* certificate = nullptr;
    std::string refusal;
    if (Refused([&] { certificate = store->CreateCertificate(data, size, soapWrap::PgpPublicKeyFile); }, refusal)) {
        return {};
    }
    if (certificate == nullptr) {
        return "the store accepted the key file but gave no certificate";
    }
    // A certificate needs the key and the key ID of the last signature packet.
    const auto* pgp = static_cast<const PgpCertificate*>(certificate);
    if (pgp->_Csp == nullptr || pgp->_Message == nullptr || pgp->_Message->_PublicKey == nullptr ||
        pgp->_Message->_SignatureData == nullptr) {
        return "the store made a certificate without a key or without a signature packet";
    }
    // The key material reaches RSA as well: check the key file's own signature value with it.
    const PgpSignatureData& self = *pgp->_Message->_SignatureData;
    if (self._Signature != nullptr) {
        static constexpr unsigned char Digest[20] = {};
        const int verified = pgp->_Csp->Verify(NID_sha1, Digest, sizeof Digest, self._Signature->GetValue(),
                                               static_cast<std::uint32_t>(self._Signature->GetLengthInBytes()));
        if (verified != 0 && verified != 1) {
            return "the provider answered " + std::to_string(verified);
        }
    }
    return {};
}

namespace {

// Every answer has a status of 0 to 5 and a message; the message is released here.
std::string ProblemOfResult(const RPM_RESULT& result) {
    std::string problem;
    if (result.status < RPM_STATUS_SIGNED || result.status > RPM_STATUS_ERROR) {
        problem = "status " + std::to_string(result.status) + " is outside 0 to 5";
    } else if (result.message == nullptr || result.message[0] == '\0') {
        problem = "status " + std::to_string(result.status) + " came without a message";
    }
    std::free(result.message);
    return problem;
}

}  // namespace

std::string RpmVerifyInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile package;
    static const std::string key = std::string(SIGNING_FIXTURES) + "/gpg1-key.asc";
    const RPM_RESULT result = rpm_verify(package.Write(data, size).c_str(), key.c_str());
    return ProblemOfResult(result);
}

std::string RpmVerifyModernInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile package;
    static const std::string key = std::string(SIGNING_FIXTURES) + "/rsa2048-sha512-key.asc";
    const RPM_RESULT result = rpm_verify_policy(package.Write(data, size).c_str(), key.c_str(), RPM_POLICY_MODERN);
    return ProblemOfResult(result);
}

namespace {

std::vector<std::uint8_t> FixtureBytes(const char* name) {
    const std::string path = std::string(SIGNING_FIXTURES) + "/" + name;
    std::vector<std::uint8_t> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
        std::fclose(file);
    }
    return bytes;
}

// The verdict of keyring on signature over data, or the refusal; a verdict other than Signed or
// InvalidSignature is a finding.
std::string VerifyOver(const PgpKeyring& keyring, const PgpSignatureData& signature,
                       const std::vector<std::uint8_t>& data) {
    std::string refusal;
    std::string problem;
    Refused(
        [&] {
            auto digest = CreatePgpHashDigest(signature._HashAlgorithmId);
            if (!digest) {
                throw DataFormatException("no digest");
            }
            digest->Update(data.data(), data.size());
            std::string message;
            const ProcessingResult result = keyring.Verify(signature, *digest, message);
            if (result != Signed && result != InvalidSignature) {
                problem = "the keyring answered " + std::to_string(result);
            }
        },
        refusal);
    return problem;
}

}  // namespace

std::string PgpKeyringInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> signed_ = FixtureBytes("data.txt");
    static const std::unique_ptr<PgpSignatureData> signature =
        PgpSignatureData::ReadModern(FixtureBytes("data.txt.sha256.sig"));
    std::unique_ptr<PgpKeyring> keyring;
    std::string refusal;
    if (Refused([&] { keyring = std::make_unique<PgpKeyring>(std::span<const std::uint8_t>(data, size)); }, refusal)) {
        return {};
    }
    for (const PgpKeyringEntry& entry : keyring->Entries()) {
        if (entry._IsCandidate != entry._Reason.empty()) {
            return "a key is a candidate with a reason, or not one without";
        }
        if (entry._IsCandidate && (!entry._Key || !entry._Key->CanVerify())) {
            return "a candidate cannot verify";
        }
        if (entry._UserIDs.size() != entry._UserIDVerified.size()) {
            return "user IDs and their verdicts differ in number";
        }
    }
    return VerifyOver(*keyring, *signature, signed_);
}

std::string PgpSignatureInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> signed_ = FixtureBytes("data.txt");
    static const std::vector<std::uint8_t> keys = [] {
        std::vector<std::uint8_t> all = FixtureBytes("two-keys.pub");
        const std::vector<std::uint8_t> subkey = FixtureBytes("ed25519-subkey-key.pub");
        all.insert(all.end(), subkey.begin(), subkey.end());
        return all;
    }();
    static const PgpKeyring keyring(keys);
    std::unique_ptr<PgpSignatureData> signature;
    std::string refusal;
    if (Refused([&] { signature = PgpSignatureData::ReadModern(std::span<const std::uint8_t>(data, size)); }, refusal)) {
        return {};
    }
    return VerifyOver(keyring, *signature, signed_);
}

std::string InspectionInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile file;
    static const std::string key = std::string(SIGNING_FIXTURES) + "/gpg1-key.asc";
    const std::string& path = file.Write(data, size);

    PackageInspection package(path);
    std::string refusal;
    Refused([&] { package.ComputeDigests(); }, refusal);
    for (const InspectedEntry& entry : package._SignatureEntries) {
        if (entry._Problem.empty() && (entry._Begin > entry._End || entry._End > size)) {
            return "entry " + std::to_string(entry._Tag) + " lies outside the file";
        }
    }
    if (package._HasMainHeader && package._PayloadOffset > size) return "the payload starts past the end of the file";

    KeyInspection keyFile{std::span<const std::uint8_t>(data, size)};
    keyFile.PrimaryKeyCount();
    keyFile.SelfSignatureHashAlgorithms();

    // The input as the package with a real key, and as the key of a real package.
    static const KeyInspection realKey(key);
    static PackageInspection realPackage(std::string(SIGNING_FIXTURES) + "/signed-v3.rpm");
    for (int status = 0; status <= 5; ++status) {
        for (VerdictExplanation::Policy policy : {VerdictExplanation::Policy::Legacy, VerdictExplanation::Policy::Modern}) {
            if (VerdictExplanation(package, realKey, status, policy)._Reason.empty()) return "an explanation without a reason";
            if (VerdictExplanation(realPackage, keyFile, status, policy)._Reason.empty()) return "an explanation without a reason";
        }
    }
    return {};
}

Entry FindEntry(const std::string& name) {
    for (const Target& target : Targets) {
        if (name == target.name) {
            return target.entry;
        }
    }
    return nullptr;
}

}  // namespace fuzz
