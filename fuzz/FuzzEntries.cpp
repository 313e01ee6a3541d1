/*
 * Feeds arbitrary bytes to the PGP readers, the key store, the package check and the reports. An
 * input function returns an empty text when nothing is wrong and otherwise describes the
 * expectation that failed. Expected refusals are absorbed by Refused, while other exceptions leave
 * the function; inputs that must be files go through a ScratchFile, and fixtures are read once
 * into function statics. The last part checks one key and package under the strict, modern and
 * legacy policies: where legacy signs and modern does not, PackageException and then KeyException
 * search the raw bytes for a listed reason, and a difference without one is reported. FindEntry
 * looks up an input function by its target name.
 */
#include "FuzzEntries.h"

#include <openssl/obj_mac.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/Base.h"
#include "support/Base64.h"
#include "support/ByteReader.h"
#include "entry/CertificateManager.h"
#include "crypto/Digest.h"
#include "support/Exceptions.h"
#include "report/KeyInspection.h"
#include "report/PackageInspection.h"
#include "openpgp/PgpKeyring.h"
#include "openpgp/PgpMessage.h"
#include "openpgp/PgpPacketReader.h"
#include "rpm/RpmLayout.h"
#include "report/VerdictExplanation.h"
#include "rpm/VerifyPolicy.h"
#include "entry/rpmutil.h"

namespace fuzz {

namespace {

// Runs step. A failure of the engine's own exception family is the expected refusal of bad input
// and comes back as its text; any other exception (bad_alloc, out_of_range, ...) leaves, and so
// becomes a finding.
template <class Step>
bool Refused(Step step, std::string& refusal) {
    // The step hands its results out through what it captured. Whatever it had set before throwing
    // stays set, and refusal keeps its former text when the step succeeds.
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
    // Null when the reading was refused, so refused has to be looked at before this is
    // dereferenced.
    std::unique_ptr<PgpMessage> message;
};

// Refusals are kept rather than passed on, so that two readings can be compared by outcome. The
// size is narrowed to the 32 bits that the message constructor is given.
Reading Read(const std::uint8_t* data, std::size_t size) {
    Reading reading;
    reading.refused = Refused(
        [&] { reading.message = std::make_unique<PgpMessage>(data, static_cast<std::uint32_t>(size)); },
        reading.refusal);
    return reading;
}

std::string Compare(const Reading& armored, const Reading& raw) {
    // Two refusals count as equal only with the same text. Past the next two tests both readings
    // were accepted, and so both messages exist.
    if (armored.refused != raw.refused || armored.refusal != raw.refusal) {
        return "armored reading [" + (armored.refused ? armored.refusal : "accepted") + "] differs from raw [" +
               (raw.refused ? raw.refusal : "accepted") + "]";
    }
    if (armored.refused) {
        return {};
    }
    const PgpMessage& a = *armored.message;
    const PgpMessage& r = *raw.message;
    // Presence is compared first: the two tests below look for null on the armored side only and
    // then dereference both sides.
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

// Encodes in base64 and cuts the text into lines of width characters, each followed by lineBreak,
// the last one too. Empty input gives no line at all. The width must be above zero, or the cutting
// loop would not advance.
std::string Base64Lines(const std::uint8_t* data, std::size_t size, std::size_t width, const char* lineBreak) {
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < size; i += 3) {
        // Three octets make four characters; octets missing at the end count as zero bits and
        // their characters become "=". The two octets 4D 61, for example, give the group 0x4D6100,
        // whose six-bit parts 19, 22 and 4 read "TWE", followed by one "=".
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
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X characters in place, so
    // the folder's name can be taken from pattern only after the call. Without a folder no input
    // could be tried, hence the abort.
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
        // The file goes first, since rmdir removes only an empty folder. Results are ignored
        // because the file may never have been written.
        unlink(_Path.c_str());
        rmdir(_Folder.c_str());
    }
    // A copy would name the same folder, and its destructor would remove the folder while the
    // other object still used it.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the file's content with the bytes.
    const std::string& Write(const std::uint8_t* data, std::size_t size) {
        // Opening with "wb" truncates, so a shorter input keeps no tail of the one before. An
        // empty input skips fwrite, and fclose is checked because buffered octets may fail only
        // there. The path returned is the same for each call, so the content lasts until the next
        // Write.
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

// The outcome of the reading is dropped: acceptance and refusal are both fine, and only an
// exception that Refused does not catch shows a problem.
std::string PgpMessageInput(const std::uint8_t* data, std::size_t size) {
    Read(data, size);
    return {};
}

// Wraps raw packets in armor and expects both forms to read alike. The first octet shapes the
// armor: bit 0 selects CRLF, bit 1 adds a Version line, and bits 2 and 3 select the line width. A
// shape of 7 thus means CRLF, a Version line and 76 characters a line.
std::string PgpArmoredInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return {};
    }
    const std::uint8_t shape = data[0];
    const std::uint8_t* packets = data + 1;
    const std::size_t packetsSize = size - 1;

    // The width of 4 puts one base64 group on each line; the last one keeps up to 1 MiB of text on
    // a single line.
    static constexpr std::size_t Widths[] = {64, 76, 4, 1 << 20};
    const char* lineBreak = (shape & 1) != 0 ? "\r\n" : "\n";
    std::string text = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
    text += lineBreak;
    if ((shape & 2) != 0) {
        text += "Version: GnuPG v1";
        text += lineBreak;
    }
    // The empty line ends the armor headers and is written even when there is no header before it.
    text += lineBreak;
    text += Base64Lines(packets, packetsSize, Widths[(shape >> 2) & 3], lineBreak);
    // The checksum is never compared, only its line looked for.
    text += "=AAAA";
    text += lineBreak;
    text += "-----END PGP PUBLIC KEY BLOCK-----";
    text += lineBreak;

    // The armored reading comes before the test on the first packet octet, so that armor around
    // any bytes is still tried even when there is no raw reading to compare it with.
    const Reading armored = Read(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // Raw packets begin with bit 7 set; other bytes would be taken for armored text themselves.
    if (packetsSize > 0 && (packets[0] & 0x80) == 0) {
        return {};
    }
    return Compare(armored, Read(packets, packetsSize));
}

std::string CertificateStoreInput(const std::uint8_t* data, std::size_t size) {
    // The store is a single instance for the whole process, not a fresh one for each input.
    CertificateManager* store = Singleton<CertificateManager>::Instance();
    Certificate* certificate = nullptr;
    std::string refusal;
    if (Refused([&] { certificate = store->CreateCertificate(data, size, soapWrap::PgpPublicKeyFile); }, refusal)) {
        return {};
    }
    // A key file may be turned down only by an exception, so a null certificate after a normal
    // return is a finding. The cast below relies on having asked the store for a PgpPublicKeyFile.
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
    // The digest is a fixed block of 20 octets, the size of SHA-1, and not taken from signed data.
    // Both 0 and 1 are therefore accepted as answers, and only another number is reported.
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
    // The pointer in the caller's result dangles after this, so a caller that wants the message
    // has to copy it beforehand, as PolicyPromiseInput does.
    std::free(result.message);
    return problem;
}

}  // namespace

// The input is the package and the key is a fixed fixture. The scratch file is static, so one
// folder serves all inputs and is removed at exit.
std::string RpmVerifyInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile package;
    static const std::string key = std::string(SIGNING_FIXTURES) + "/gpg1-key.asc";
    const RPM_RESULT result = rpm_verify(package.Write(data, size).c_str(), key.c_str());
    return ProblemOfResult(result);
}

// Same as RpmVerifyInput, but under the modern policy, with another key and a scratch folder of
// its own.
std::string RpmVerifyModernInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile package;
    static const std::string key = std::string(SIGNING_FIXTURES) + "/rsa2048-sha512-key.asc";
    const RPM_RESULT result = rpm_verify_policy(package.Write(data, size).c_str(), key.c_str(), RPM_POLICY_MODERN);
    return ProblemOfResult(result);
}

namespace {

// A file that cannot be opened gives an empty vector, the same as an empty file.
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
    // The refusal is not passed on: the empty text stands both for an expected verdict and for a
    // signature that was refused.
    Refused(
        [&] {
            // Started by the signature: a version 6 salt comes first.
            auto digest = signature.StartDigest();
            // Having no digest for the signature is thrown as one of the engine's exceptions, so
            // that it ends as a refusal and not as a finding.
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

// The answer of PgpKeyring::Check on packet over data, against what Verify answers for it: a
// signature Check calls verified is one Verify signs, and only a trusted issuer makes one
// verified or bad.
std::string CheckOver(const PgpKeyring& keyring, std::span<const std::uint8_t> packet,
                      const std::vector<std::uint8_t>& data) {
    std::string refusal;
    std::string problem;
    // A return inside the step only ends the step; the finding travels out through problem, and a
    // refusal from Check leaves problem empty.
    Refused(
        [&] {
            const PgpSignatureCheck check = keyring.Check(packet, data);
            // An unreadable packet must come with a reason and without a signature; this one
            // message covers a breach of either rule.
            if (check._Status == PgpSignatureStatus::Unreadable) {
                if (check._Signature != nullptr || check._Reason.empty()) problem = "an unreadable check carries a signature";
                return;
            }
            if (check._Signature == nullptr) {
                problem = "a readable check carries no signature";
                return;
            }
            const bool trusted = check._Status == PgpSignatureStatus::Verified || check._Status == PgpSignatureStatus::Bad;
            if (trusted && (check._Entry == nullptr || !check._Entry->_IsCandidate)) {
                problem = "a verified or bad signature has no trusted issuer";
                return;
            }
            // The status and the empty reason must agree. Verified with an empty reason compares
            // true with true and passes, while Bad with an empty reason compares false with true
            // and is reported.
            if ((check._Status == PgpSignatureStatus::Verified) != check._Reason.empty()) {
                problem = "a reason is given for a verified signature, or none for another";
                return;
            }
            if (check._Status == PgpSignatureStatus::Verified) {
                const std::string verified = VerifyOver(keyring, *check._Signature, data);
                if (!verified.empty()) problem = verified;
            }
        },
        refusal);
    return problem;
}

// The main header of a fixture package: what most v6 fixture signatures sign.
std::vector<std::uint8_t> MainHeaderOf(const std::vector<std::uint8_t>& package) {
    // Skipping the lead and the 8 octets before the counts brings the reader to the signature
    // header's two 32-bit counts.
    ByteReader reader(package.data(), package.size());
    constexpr auto LeadSize = static_cast<std::size_t>(RpmLeadSize);
    reader.Skip(LeadSize + 8, "lead and signature header magic");
    const std::uint32_t entries = reader.U32("signature entries");
    const std::uint32_t store = reader.U32("signature store");
    // The signature header is 16 octets of intro, 16 per index entry and its store, and the main
    // header starts at the next multiple of 8. With a 96-octet lead, 7 entries and a store of 1001
    // octets, the sum is 96 + 16 + 112 + 1001 = 1225, which rounds up to 1232.
    const std::size_t main = (LeadSize + 16 + std::size_t{entries} * 16 + store + 7) / 8 * 8;
    ByteReader header = reader.Slice(main, package.size() - main, "main header");
    header.Skip(8, "main header magic");
    const std::uint32_t mainEntries = header.U32("main entries");
    const std::uint32_t mainStore = header.U32("main store");
    // The signed range covers the intro, the index and the store of the main header. Unlike the
    // signature header it gets no padding, since an extra octet would change the digest.
    const std::size_t length = 16 + std::size_t{mainEntries} * 16 + mainStore;
    return {package.begin() + static_cast<std::ptrdiff_t>(main), package.begin() + static_cast<std::ptrdiff_t>(main + length)};
}

}  // namespace

// The input is the keyring, while the signature and the data it signs are fixed. PgpSignatureInput
// does the reverse.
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
        // The two must differ in meaning: a candidate has no reason, and a key that is not a
        // candidate has one that says why.
        if (entry._IsCandidate != entry._Reason.empty()) {
            return "a key is a candidate with a reason, or not one without";
        }
        // Only candidates need a usable key; another entry may have none at all, so the pointer is
        // tested before CanVerify.
        if (entry._IsCandidate && (!entry._Key || !entry._Key->CanVerify())) {
            return "a candidate cannot verify";
        }
        // The two lists run in parallel, a verdict for each user ID.
        if (entry._UserIDs.size() != entry._UserIDVerified.size()) {
            return "user IDs and their verdicts differ in number";
        }
    }
    return VerifyOver(*keyring, *signature, signed_);
}

// The input is one signature, tried against two fixed keyrings, each with its own data. Check gets
// the raw octets first and so also sees packets that ReadModern refuses; Verify gets the parsed
// signature afterwards.
std::string PgpSignatureInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> signed_ = FixtureBytes("data.txt");
    // Binary key files are sequences of packets, so putting one after the other gives a longer
    // keyring that is still valid.
    static const std::vector<std::uint8_t> keys = [] {
        std::vector<std::uint8_t> all = FixtureBytes("two-keys.pub");
        const std::vector<std::uint8_t> subkey = FixtureBytes("ed25519-subkey-key.pub");
        all.insert(all.end(), subkey.begin(), subkey.end());
        return all;
    }();
    static const PgpKeyring keyring(keys);
    // The signers of the v6 fixtures (armored blocks one after the other) and the main header
    // that their signatures sign.
    static const std::vector<std::uint8_t> v6Keys = [] {
        std::vector<std::uint8_t> all;
        for (const char* name : {"v6/rotation-keys.asc", "v6/v6-ed448.asc", "v6/v6-rsa3072.asc", "v6/v4-ed25519.asc",
                                 "v6/v4-nistp256.asc", "v6/v4-nistp384.asc", "v6/v4-nistp521.asc",
                                 "v6/v4-expired-subkey.asc", "v6/v6-expired-key.asc", "rpm-keys/rpm.org-v6-rsa4k-test.asc"}) {
            const std::vector<std::uint8_t> file = FixtureBytes(name);
            all.insert(all.end(), file.begin(), file.end());
        }
        return all;
    }();
    // The octets are a static declared earlier. Function statics are destroyed in reverse order,
    // so they outlast the keyring built on them, and the same holds for keys and keyring above.
    static const PgpKeyring v6Keyring{std::span<const std::uint8_t>(v6Keys)};
    static const std::vector<std::uint8_t> v6MainHeader = MainHeaderOf(FixtureBytes("v6/v6-unsigned.rpm"));
    const std::span<const std::uint8_t> packet(data, size);
    if (std::string problem = CheckOver(v6Keyring, packet, v6MainHeader); !problem.empty()) {
        return problem;
    }
    if (std::string problem = CheckOver(keyring, packet, signed_); !problem.empty()) {
        return problem;
    }
    std::unique_ptr<PgpSignatureData> signature;
    std::string refusal;
    if (Refused([&] { signature = PgpSignatureData::ReadModern(packet); }, refusal)) {
        return {};
    }
    if (std::string problem = VerifyOver(v6Keyring, *signature, v6MainHeader); !problem.empty()) {
        return problem;
    }
    return VerifyOver(keyring, *signature, signed_);
}

std::string InspectionInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile file;
    static const std::string key = std::string(SIGNING_FIXTURES) + "/gpg1-key.asc";
    const std::string& path = file.Write(data, size);

    // Built outside Refused: inspecting has to cope with any bytes, so even one of the engine's
    // own exceptions from the constructor leaves this function and counts as a finding. The same
    // goes for KeyInspection below.
    PackageInspection package(path);
    std::string refusal;
    Refused([&] { package.ComputeDigests(); }, refusal);
    for (const InspectedEntry& entry : package._SignatureEntries) {
        // An entry with a problem may carry any range, while one without must lie in order inside
        // the file. The file holds exactly the input, so size is its length.
        if (entry._Problem.empty() && (entry._Begin > entry._End || entry._End > size)) {
            return "entry " + std::to_string(entry._Tag) + " lies outside the file";
        }
    }
    if (package._HasMainHeader && package._PayloadOffset > size) return "the payload starts past the end of the file";

    KeyInspection keyFile{std::span<const std::uint8_t>(data, size)};
    // The answers are dropped; the calls are here for the exceptions they might let out.
    keyFile.PrimaryKeyCount();
    keyFile.SelfSignatureHashAlgorithms();

    // The input as the package with a real key, and as the key of a real package.
    static const KeyInspection realKey(key);
    static PackageInspection realPackage(std::string(SIGNING_FIXTURES) + "/signed-v3.rpm");
    // Its signatures judged against a version 4 and a version 6 key file, as inspect --key does.
    static const KeyInspection v6Key(std::string(SIGNING_FIXTURES) + "/v6/v6-ed25519.asc");
    // The same signatures are judged twice, once by each key file. Each one must be marked as
    // checked, and one without a readable packet can never be verified.
    for (const KeyInspection* judge : {&realKey, &v6Key}) {
        package.CheckSignatures(*judge);
        for (const InspectedSignature& signature : package._Signatures) {
            if (!signature._KeyChecked) return "a signature that the key check left out";
            if (signature._KeyStatus == PgpSignatureStatus::Verified && !signature._Packet) return "an unread signature verifies";
        }
    }
    // The input's file serves as the package beside a real key, and as the key file of a real package.
    for (int status = 0; status <= 5; ++status) {
        // Each status from 0 to 5 is explained under both policies, whether or not a check would
        // have answered it for these files. With two pairs of files that makes 24 explanations per
        // input, and none may lack a reason.
        for (const VerifyPolicy* policy : {&VerifyPolicy::Legacy(), &VerifyPolicy::Modern()}) {
            if (VerdictExplanation(path, key, status, *policy)._Reason.empty()) return "an explanation without a reason";
            if (VerdictExplanation(realPackage._Path, path, status, *policy)._Reason.empty()) {
                return "an explanation without a reason";
            }
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// The promise between the policies. Each exception is recognised from the files themselves, apart
// from the modern road's own findings, so that a refusal the list does not explain shows.

namespace {

using Bytes = std::vector<std::uint8_t>;

// The packets of a key file as the legacy reading takes them: raw, or the body of its one armored
// block; the text after the checksum line's "=" comes with an armored one.
std::optional<Bytes> LegacyKeyPackets(std::span<const std::uint8_t> key, std::string* checksum) {
    // An octet with bit 7 set starts a binary packet, so such a key is returned as it stands and
    // checksum is left alone. No armored block, or a body that is no base64, gives nothing.
    if (key.empty() || (key[0] & 0x80) != 0) {
        return Bytes(key.begin(), key.end());
    }
    const std::uint8_t* body = nullptr;
    std::uint32_t length = 0;
    if (!PgpMessage::SkipHeader(key.data(), key.size(), body, length)) return std::nullopt;
    std::uint32_t decodedLength = 0;
    const auto decoded = Base64::Decode(body, length, decodedLength);
    if (!decoded) return std::nullopt;
    // The legacy reading ends the body just before the line break that precedes the last "=".
    const std::size_t equals = static_cast<std::size_t>(body - key.data()) + length + (length > 0 ? 1 : 0);
    // With a body that starts at offset 40 and is 64 octets long, the line break is at 104 and the
    // "=" at 105. Without an "=" there, checksum keeps what the caller put in it.
    if (checksum != nullptr && equals < key.size() && key[equals] == '=') {
        std::size_t end = equals + 1;
        while (end < key.size() && key[end] != '\r' && key[end] != '\n') ++end;
        checksum->assign(reinterpret_cast<const char*>(key.data()) + equals + 1, end - equals - 1);
    }
    return Bytes(decoded.get(), decoded.get() + decodedLength);
}

bool ArmorChecksumDiffers(std::span<const std::uint8_t> key) {
    std::string checksum;
    const std::optional<Bytes> packets = LegacyKeyPackets(key, &checksum);
    // Raw packets have no checksum, and an armor that cannot be decoded has nothing to compute one
    // over.
    if (!packets || key.empty() || (key[0] & 0x80) != 0) return false;
    while (!checksum.empty() && (checksum.back() == ' ' || checksum.back() == '\t')) checksum.pop_back();
    // A missing checksum is not a mismatch.
    if (checksum.empty()) return false;
    std::uint32_t length = 0;
    const auto crc = Base64::Decode(reinterpret_cast<const std::uint8_t*>(checksum.data()),
                                    static_cast<std::uint32_t>(checksum.size()), length);
    // A checksum differs when it is no base64, when it does not decode to 3 octets, or when those
    // octets, highest first, are not the CRC-24 of the decoded packets. The octets 12 34 56 stand
    // for 0x123456.
    return !crc || length != 3 ||
           ArmorCrc24(*packets) != ((std::uint32_t{crc[0]} << 16) | (std::uint32_t{crc[1]} << 8) | crc[2]);
}

// Armor lines that the legacy reading takes by their first characters, or skips: a BEGIN or END
// line with more text after it, a header line without a colon, a checksum that does not start a
// line, text between the checksum line and the END line.
bool ArmorLinesLoose(std::span<const std::uint8_t> key) {
    if (key.empty() || (key[0] & 0x80) != 0) return false;
    static constexpr std::string_view Begin = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
    static constexpr std::string_view End = "-----END PGP PUBLIC KEY BLOCK-----";
    const std::string_view text(reinterpret_cast<const char*>(key.data()), key.size());
    // A BEGIN line leads from Outside to Headers, an empty line from there to Body, and an END
    // line back to Outside. Text outside a block is passed over, and a file may hold several
    // blocks.
    enum { Outside, Headers, Body } state = Outside;
    bool afterChecksum = false;
    for (std::size_t at = 0; at < text.size();) {
        // The last line may lack its line break. It then ends with the text, and at moves past the
        // end, which stops the loop.
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (state == Outside && line.starts_with(Begin)) {
            // Trailing blanks and CR are already cut off, so a longer line has real text after the
            // marker.
            if (line != Begin) return true;
            state = Headers;
        } else if (state == Headers) {
            // An empty line is let through here because it ends the headers; other lines need a
            // colon.
            if (line.find(':') == std::string_view::npos && !line.empty()) return true;
            if (line.empty()) state = Body;
        } else if (state == Body && line.find(End) != std::string_view::npos) {
            if (line != End) return true;
            state = Outside;
        } else if (state == Body) {
            if (afterChecksum && !line.empty()) return true;
            afterChecksum = line.starts_with("=");
        }
    }
    // The legacy reading takes the last "=" before the END line as the checksum's, even inside a line.
    const std::uint8_t* body = nullptr;
    std::uint32_t length = 0;
    if (PgpMessage::SkipHeader(key.data(), key.size(), body, length)) {
        const std::size_t equals = static_cast<std::size_t>(body - key.data()) + length + (length > 0 ? 1 : 0);
        // When the octet before the "=" is not a line feed, the "=" stands inside a line and does
        // not start one.
        if (equals > 0 && equals < key.size() && key[equals - 1] != '\n') return true;
    }
    return false;
}

// Whether a header octet of the old-format packets, as the legacy reading walks them, lacks bit 7:
// the legacy reading looks only at the format bit and the tag.
bool PacketHeaderWithoutLeadingBit(std::span<const std::uint8_t> packets) {
    // Steps from header to header and stops with false at the first one it cannot step over: a
    // new-format header, an indeterminate length, or a length cut off by the end.
    std::size_t at = 0;
    while (at < packets.size()) {
        const std::uint8_t octet = packets[at];
        if ((octet & 0x80) == 0) return true;
        if ((octet & 0x40) != 0) return false;
        // The low two bits tell how many length octets follow: 0, 1 and 2 mean 1, 2 and 4 octets,
        // and 3 means no length. For 99 01 0D the bits are 1, the two octets give 269, and the
        // next header is at 1 + 2 + 269 = 272.
        const std::size_t lengthOctets = (octet & 3) == 0 ? 1 : (octet & 3) == 1 ? 2 : (octet & 3) == 2 ? 4 : 0;
        if (lengthOctets == 0 || at + 1 + lengthOctets > packets.size()) return false;
        std::size_t length = 0;
        for (std::size_t i = 0; i < lengthOctets; ++i) length = (length << 8) | packets[at + 1 + i];
        at += 1 + lengthOctets + length;
    }
    return false;
}

// Why the modern policy may refuse the key that the legacy reading verified with: the last primary
// key packet of the file, with the issuer key ID the package's signatures carry.
std::string KeyException(std::span<const std::uint8_t> key, const std::uint8_t (&issuer)[8],
                         std::optional<std::uint32_t> madeAt) {
    // Tests on the raw text come before those that need decoded packets. An empty return means
    // that no listed exception applies, and the caller then reports the difference as a finding.
    if (ArmorChecksumDiffers(key)) return "the armor checksum does not match";
    if (ArmorLinesLoose(key)) return "an armor line the legacy reading takes by its start or skips";
    const std::optional<Bytes> packets = LegacyKeyPackets(key, nullptr);
    if (!packets) return {};
    if (PacketHeaderWithoutLeadingBit(*packets)) return "a packet header without its leading bit";
    std::optional<Bytes> keyBody;
    try {
        PgpPacketReader reader(*packets);
        while (auto packet = reader.Next()) {
            // Overwritten by each tag 6 packet, so that the last primary key of the file is the
            // one judged.
            if (packet->_Tag == 6) keyBody = Bytes(packet->Body().begin(), packet->Body().end());
        }
    } catch (const DataFormatException&) {
        return {};
    }
    if (!keyBody || keyBody->empty()) return {};
    // The first octet of a key packet's body is its version number.
    if ((*keyBody)[0] != 4) return "the key packet is not of version 4";
    std::unique_ptr<PgpKeyring> keyring;
    std::string refusal;
    // A refusal by the keyring is not an exception on the list, so the empty text sends the case
    // back as a finding.
    if (Refused([&] { keyring = std::make_unique<PgpKeyring>(key); }, refusal)) return {};
    const PgpKeyringEntry* legacyKey = nullptr;
    for (const PgpKeyringEntry& entry : keyring->Entries()) {
        // As with the packets above, the last primary key wins.
        if (!entry._IsSubkey) legacyKey = &entry;
    }
    if (legacyKey == nullptr || !legacyKey->_Key) return {};
    // issuer comes from PackageException, which therefore has to run before this function.
    if (!std::equal(legacyKey->_Key->_KeyID.begin(), legacyKey->_Key->_KeyID.end(), std::begin(issuer))) {
        return "the signatures name another key ID than the key's own";
    }
    // These texts are compared with the keyring's own reasons word for word. A reason reworded
    // there no longer matches, and refusals that are now explained would be reported.
    static const std::set<std::string> ignoredByLegacy = {
        "No self-signature of the key verifies",
        "The key is revoked",
        "Its key flags do not allow signing",
    };
    if (!legacyKey->_IsCandidate && ignoredByLegacy.count(legacyKey->_Reason) != 0) return legacyKey->_Reason;
    if (madeAt && *madeAt < legacyKey->_Key->_CreationTime) return "a signature made before its key";
    return {};
}

struct HeaderEntry {
    // In the order of the four 32-bit numbers of an index entry in the file.
    std::uint32_t tag, type, offset, count;
};

// The signature header of a package whose lead the legacy reading took.
struct SignatureHeader {
    std::uint32_t indexCount = 0;
    std::uint32_t dataSize = 0;
    std::vector<HeaderEntry> entries;
    // Both spans point into the package given to ReadSignatureHeader, which has to outlive this
    // object.
    std::span<const std::uint8_t> store;
    std::span<const std::uint8_t> mainHeader;

    std::span<const std::uint8_t> Data(const HeaderEntry& entry) const {
        // Reads only offset and count, and takes count as octets. For a string, callers therefore
        // pass a made-up entry with the length wanted. A range outside the store is refused by an
        // exception.
        return ByteReader(store.data(), store.size()).Slice(entry.offset, entry.count, "entry").Rest();
    }
};

std::optional<SignatureHeader> ReadSignatureHeader(std::span<const std::uint8_t> package) {
    try {
        ByteReader file(package.data(), package.size());
        // The 8 octets before the counts are skipped without a look at their content.
        file.Skip(RpmSignatureHeaderOffset + 8, "lead and header magic");
        SignatureHeader header;
        header.indexCount = file.U32("index count");
        header.dataSize = file.U32("data size");
        // The count comes from the file and may be huge; the loop then ends with the exception
        // raised when the octets run out.
        for (std::uint32_t i = 0; i < header.indexCount; ++i) {
            const std::uint32_t tag = file.U32("tag"), type = file.U32("type"), offset = file.U32("offset");
            header.entries.push_back({tag, type, offset, file.U32("count")});
        }
        header.store = file.Take(header.dataSize, "store").Rest();
        while (file.Position() % 8 != 0) file.Skip(1, "padding");
        // The slice looks ahead without moving file, so that the Take below starts at the same
        // place and includes these 16 octets in the main header.
        ByteReader intro = file.Slice(file.Position(), 16, "main header");
        intro.Skip(8, "main header magic");
        const std::uint64_t mainEntries = intro.U32("main index count");
        const std::uint64_t mainData = intro.U32("main data size");
        // The counts were widened to 64 bits, so that 16 times the largest 32-bit count cannot
        // wrap round.
        header.mainHeader = file.Take(16 + 16 * mainEntries + mainData, "main header").Rest();
        return header;
    } catch (const DataFormatException&) {
        return std::nullopt;
    }
}

// The octets an entry's data take in rpm's reading, or nothing when they do not fit the store.
std::optional<std::uint64_t> DataLength(const SignatureHeader& header, const HeaderEntry& entry) {
    // Octets per element for types 0 to 5; type 7 is counted in octets.
    static constexpr std::uint32_t Sizes[] = {0, 1, 1, 2, 4, 8};
    if (entry.type <= 5 || entry.type == 7) {
        const std::uint64_t length = std::uint64_t{entry.count} * (entry.type == 7 ? 1 : Sizes[entry.type]);
        // The subtraction relies on an offset inside the store. HeaderRuleBroken tests the offset
        // before it calls this function, and the other caller runs only after that test has
        // passed.
        return length <= header.store.size() - entry.offset ? std::optional(length) : std::nullopt;
    }
    // Strings: count of them, each ending with a NUL inside the store.
    if (entry.type == HshString && entry.count != 1) return std::nullopt;
    // Two strings stored as "ab", NUL, "c", NUL take 5 octets. A string that reaches the end of
    // the store without a NUL does not fit.
    std::uint64_t at = entry.offset;
    for (std::uint32_t i = 0; i < entry.count; ++i) {
        while (at < header.store.size() && header.store[at] != 0) ++at;
        if (at == header.store.size()) return std::nullopt;
        ++at;
    }
    return at - entry.offset;
}

bool IsLowercaseHex(std::span<const std::uint8_t> text, std::size_t digits) {
    // The text must bring its NUL along: 40 digits need a span of 41 octets. Uppercase digits do
    // not pass.
    if (text.size() != digits + 1 || text.back() != 0) return false;
    return std::all_of(text.begin(), text.end() - 1, [](std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The first rule of rpm's header reader that the signature header breaks, or the empty text. The
// legacy reading never checked these.
std::string HeaderRuleBroken(const SignatureHeader& header) {
    if (header.entries.empty()) return "no region entry";
    const HeaderEntry& region = header.entries.front();
    // The region entry must come first and describe 16 octets, the trailer. The sum is made in 64
    // bits because a large offset could otherwise wrap past the test.
    if (region.tag != SigTagHeaderSignatures || region.type != HshBin || region.count != 16 ||
        std::uint64_t{region.offset} + 16 > header.dataSize) {
        return "the region entry";
    }
    {
        ByteReader trailer = ByteReader(header.store.data(), header.store.size()).Slice(region.offset, 16, "trailer");
        const std::uint32_t tag = trailer.U32("tag"), type = trailer.U32("type"), offset = trailer.U32("offset");
        // The trailer points back over the whole index with a negative offset: 7 entries give
        // minus 112, stored as 0xFFFFFF90.
        if (tag != SigTagHeaderSignatures || type != HshBin || offset != 0u - 16 * header.indexCount ||
            trailer.U32("count") != 16) {
            return "the region trailer";
        }
    }
    static constexpr std::uint32_t Alignments[] = {1, 1, 1, 2, 4, 8, 1, 1, 1, 1};
    std::set<std::uint32_t> tags{region.tag};
    // The end of the data seen so far; an entry that starts before it overlaps its predecessor or
    // is out of order.
    std::uint64_t previousEnd = 0;
    for (std::size_t i = 1; i < header.entries.size(); ++i) {
        const HeaderEntry& entry = header.entries[i];
        // The signed comparison also catches tags from 0x80000000 up, which turn negative.
        if (static_cast<std::int32_t>(entry.tag) < 100) return "a tag that rpm reserves to the header itself";
        if (!tags.insert(entry.tag).second) return "a tag twice";
        // Has to stand before the alignment lookup, whose table ends at type 9.
        if (entry.type > 9) return "an entry type";
        if (entry.count == 0 || entry.count > 0x0FFFFFFF) return "an entry count";
        if (entry.offset % Alignments[entry.type] != 0) return "misaligned data";
        // Has to stand before DataLength, which subtracts the offset from the size of the store.
        if (entry.offset > header.dataSize) return "data outside the store";
        if (entry.offset < previousEnd) return "data out of the index order, or overlapping";
        const std::optional<std::uint64_t> length = DataLength(header, entry);
        if (!length) return "data outside the store";
        previousEnd = entry.offset + *length;
        // Two ranges overlap when each starts before the other ends. With the trailer at 100, data
        // from 90 to 100 pass, data from 90 to 101 do not, and data that start at 116 pass again.
        if (previousEnd > region.offset && entry.offset < std::uint64_t{region.offset} + 16) {
            return "data over the region trailer";
        }
        struct Known {
            std::uint32_t tag, type, count;  // count 0: any
        };
        // A row names the type and count that its tag must have: tag 1000 has to be of type 4 with
        // a count of 1. A tag without a row is not restricted here.
        static constexpr Known known[] = {
            {1000, 4, 1}, {1004, 7, 16}, {269, 6, 1}, {273, 6, 1}, {268, 7, 0}, {267, 7, 0}, {1002, 7, 0},
            {1005, 7, 0}, {1007, 4, 1}, {270, 5, 1}, {271, 5, 1}, {1008, 7, 0},
        };
        for (const Known& k : known) {
            if (entry.tag == k.tag && (entry.type != k.type || (k.count != 0 && entry.count != k.count))) {
                return "the type or count of tag " + std::to_string(entry.tag);
            }
        }
        // The lengths 41 and 65 are the hex digits and their NUL. The span is cut from the entry's
        // offset, whatever its count says.
        if ((entry.tag == SigTagSha1 && !IsLowercaseHex(header.Data({0, 0, entry.offset, 41}), 40)) ||
            (entry.tag == SigTagSha256 && !IsLowercaseHex(header.Data({0, 0, entry.offset, 65}), 64))) {
            return "a header digest that is not hex";
        }
    }
    return {};
}

// Where the fields of a legacy-read RSA signature packet body end.
std::optional<std::size_t> SignatureFieldsEnd(std::span<const std::uint8_t> body) {
    try {
        ByteReader reader(body.data(), body.size());
        const std::uint8_t version = reader.U8("version");
        // After the version octet, version 3 has fields of fixed size, while version 4 has three
        // octets and then two areas that each carry their own length.
        if (version == 3) {
            reader.Skip(1 + 5 + 8 + 1 + 1, "version 3 fields");
        } else {
            reader.Skip(3, "version 4 fields");
            reader.Skip(reader.U16("hashed length"), "hashed area");
            reader.Skip(reader.U16("unhashed length"), "unhashed area");
        }
        reader.Skip(2, "hash prefix");
        // The length of the number is given in bits and rounded up to octets: 2047 bits take (2047
        // + 7) / 8 = 256. RSA signatures have just this one number.
        reader.Skip((reader.U16("MPI bits") + 7u) / 8, "MPI");
        return reader.Position();
    } catch (const DataFormatException&) {
        return std::nullopt;
    }
}

// Whether each subpacket of the version 4 body's unhashed area has a type octet and ends inside it.
bool UnhashedAreaIsSound(std::span<const std::uint8_t> body) {
    try {
        ByteReader reader(body.data(), body.size());
        // Only version 4 is judged here; other versions count as sound.
        if (reader.U8("version") != 4) return true;
        reader.Skip(3, "version 4 fields");
        reader.Skip(reader.U16("hashed length"), "hashed area");
        ByteReader area = reader.Take(reader.U16("unhashed length"), "unhashed area");
        while (!area.AtEnd()) {
            const std::uint8_t first = area.U8("length");
            // A first octet below 192 is the length itself, one up to 254 takes a second octet,
            // and 255 announces four more. The octets 193 and 5 give (1 << 8) + 5 + 192 = 453.
            const std::uint32_t length = first < 192 ? first
                                         : first < 255 ? ((first - 192u) << 8) + area.U8("length") + 192
                                                       : area.U32("length");
            // The length includes the type octet, so zero means that there is no type.
            if (length == 0) return false;
            area.Skip(length, "subpacket");
        }
        return true;
    } catch (const DataFormatException&) {
        return false;
    }
}

// Why the modern reading may refuse a signature entry that the legacy reading verified.
std::string SignatureEntryException(std::span<const std::uint8_t> data, std::optional<std::uint32_t>& madeAt) {
    // Goes from the outer form of the entry to its meaning, and later tests build on earlier ones:
    // the single packet found here is the body that is read again below.
    if (PacketHeaderWithoutLeadingBit(data)) return "a packet header without its leading bit";
    std::vector<PgpRawPacket> packets;
    try {
        PgpPacketReader reader(data);
        while (auto packet = reader.Next()) packets.push_back(std::move(*packet));
    } catch (const DataFormatException&) {
        return {};
    }
    if (packets.size() != 1 || packets[0]._Tag != 2) return "a signature entry holds other packets than its signature";
    const PgpSignatureData legacy(data.data(), static_cast<std::uint32_t>(data.size()));
    // A version 3 signature does not cover its algorithm octets; the legacy reading takes every
    // RSA identifier (1 to 3) alike, the modern one refuses RSA encrypt-only and, in a package,
    // the deprecated RSA sign-only.
    if (legacy._PublicKeyAlgorithm == 2) return "a signature of RSA encrypt-only (2)";
    if (legacy._PublicKeyAlgorithm == 3) return "a signature of RSA sign-only (3)";
    const std::span<const std::uint8_t> body = packets[0].Body();
    const std::optional<std::size_t> end = SignatureFieldsEnd(body);
    // Fields that could not be walked give no end, and the search goes on.
    if (end && *end != body.size()) return "octets after the signature value";
    if (!UnhashedAreaIsSound(body)) return "an unhashed subpacket that is empty or runs past its area";
    std::unique_ptr<PgpSignatureData> modern;
    std::string refusal;
    // The legacy reading above took the whole entry with its packet header, whereas this one takes
    // the packet's body alone.
    if (Refused([&] { modern = std::make_unique<PgpSignatureData>(body, PgpSignatureData::ModernReading{}); }, refusal)) {
        return {};
    }
    // A test for how the text starts, so it depends on the wording the signature reader uses.
    if (modern->_Unsupported.rfind("Critical signature subpacket", 0) == 0) return "a critical subpacket in the unhashed area";
    // The modern policy reads a signature to the letter of RFC 9580 and wants it alive at the
    // clock; the legacy one reads past both.
    if (!VerifyPolicy::Modern()._Pgp.MalformedSignature(*modern).empty()) return "a signature not well formed to the letter";
    // A clock before 1970 counts as 0. The 64-bit values keep the sum of creation time and
    // lifetime from wrapping.
    const std::uint64_t now = static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
    const std::uint64_t made = modern->_CreationTime.value_or(0);
    const std::uint32_t lifetime = modern->_SignatureExpirationTime.value_or(0);
    // A missing creation time counts as 0 and is not alive; a lifetime of 0 means no expiry. A
    // signature made at 1000 with a lifetime of 60 is dead from 1060 on.
    if (made == 0 || made > now + verify_policy_data::FutureSkewSeconds || (lifetime != 0 && made + lifetime <= now)) {
        return "a signature that is not alive at the clock of the check";
    }
    // Keeps the earliest time over all entries, which KeyException compares with the key's
    // creation time.
    if (!madeAt || made < *madeAt) madeAt = static_cast<std::uint32_t>(made);
    // The last 8 octets of the fingerprint are compared with the key ID that the legacy reading
    // found. The size is tested first, because the iterator 8 before the end would not exist in a
    // shorter one.
    const bool fingerprintNamesOther =
        !modern->_IssuerFingerprint.empty() &&
        (modern->_IssuerFingerprint.size() < 8 ||
         !std::equal(std::begin(legacy._IssuerID), std::end(legacy._IssuerID), modern->_IssuerFingerprint.end() - 8));
    if (fingerprintNamesOther || !std::equal(std::begin(legacy._IssuerID), std::end(legacy._IssuerID), modern->_IssuerID)) {
        return "the issuer subpackets name different keys";
    }
    return {};
}

std::string PackageException(std::span<const std::uint8_t> package, std::uint8_t (&issuer)[8],
                             std::optional<std::uint32_t>& madeAt) {
    const std::optional<SignatureHeader> header = ReadSignatureHeader(package);
    if (!header) return {};
    std::string broken;
    {
        // This inner Refused turns a read beyond the store into a broken rule of the header.
        // Without it the exception would reach PolicyPromiseInput and be reported as a failure of
        // the exception check.
        std::string refusal;
        Refused([&] { broken = HeaderRuleBroken(*header); }, refusal);
        if (!refusal.empty()) broken = "data outside the store";
    }
    if (!broken.empty()) return "the signature header breaks a rule of rpm's header reader: " + broken;
    // A header digest the legacy policy never computes: whether the entry holds that of the main
    // header, as 64 lowercase hex digits.
    const auto headerDigestMatches = [&](const HeaderEntry& entry, std::uint8_t pgpHashAlgorithm) {
        // The length of 65 is 64 digits and the NUL. The comparison further down takes only the 64
        // digits, as many as the computed text has.
        const std::optional<std::uint64_t> length = DataLength(*header, entry);
        if (entry.type != HshString || length != std::optional<std::uint64_t>(65) ||
            !IsLowercaseHex(header->Data({0, 0, entry.offset, 65}), 64)) {
            return false;
        }
        auto digest = CreatePgpHashDigest(pgpHashAlgorithm);
        digest->Update(header->mainHeader.data(), header->mainHeader.size());
        const std::string computed = Base::DumpBufferToString(digest->GetValue(), digest->GetLength(), false);
        const auto stored = header->Data({0, 0, entry.offset, 64});
        return std::equal(computed.begin(), computed.end(), stored.begin());
    };
    // All entries pass this loop before any signature is opened, so a digest or signature type
    // listed here explains the refusal first. The numbers 8 and 12 are OpenPGP's for SHA-256 and
    // SHA3-256.
    for (const HeaderEntry& entry : header->entries) {
        if (entry.tag == SigTagSha256 && !headerDigestMatches(entry, 8)) return "the SHA-256 header digest does not match";
        if (entry.tag == SigTagSha3_256 && !headerDigestMatches(entry, 12)) {
            return "the SHA3-256 header digest (279) does not match";
        }
        if (entry.tag == SigTagGpg || entry.tag == SigTagDsa) return "an EdDSA or DSA signature entry (267, 1005)";
        // Each element is checked by the modern policy as rpm does: one that is no base64 text of a
        // signature packet, or that names the trusted key and does not verify, fails the package.
        if (entry.tag == SigTagOpenPgp) return "an OpenPGP signature array (278)";
    }
    for (const HeaderEntry& entry : header->entries) {
        if (entry.tag != SigTagRsa && entry.tag != SigTagPgp) continue;
        const std::span<const std::uint8_t> data = header->Data(entry);
        if (entry.tag == SigTagRsa) {
            // The legacy reading's issuer: that of the last signature packet of the entry.
            const PgpMessage message(data.data(), static_cast<std::uint32_t>(data.size()));
            // Leaves the caller's issuer for KeyException. HeaderRuleBroken has ruled out repeated
            // tags, so at most one entry writes it.
            if (message._SignatureData) std::copy_n(message._SignatureData->_IssuerID, 8, issuer);
        }
        const std::string exception = SignatureEntryException(data, madeAt);
        if (!exception.empty()) return exception;
    }
    return {};
}

// With POLICY_PROMISE_TALLY set, how often each exception explained a refusal, printed at exit:
// replaying a corpus shows what the fuzzing reached.
struct ExceptionTally {
    std::map<std::string, std::size_t> counts;
    ~ExceptionTally() {
        // The tally is a function static, so this runs once at exit. The map prints its lines
        // sorted by their text.
        if (std::getenv("POLICY_PROMISE_TALLY") == nullptr) return;
        for (const auto& [exception, count] : counts) std::fprintf(stderr, "policy_promise: %6zu %s\n", count, exception.c_str());
    }
};
ExceptionTally& Tally() {
    static ExceptionTally tally;
    return tally;
}

}  // namespace

std::string PolicyPromiseInput(const std::uint8_t* data, std::size_t size) {
    // The input is a 4-octet key length, highest octet first, then the key, then the package.
    // After 00 00 00 03, three octets are the key and the rest is the package. This test also
    // keeps size - 4 below from wrapping.
    if (size < 4) return {};
    const std::size_t keySize = (std::size_t{data[0]} << 24) | (std::size_t{data[1]} << 16) | (std::size_t{data[2]} << 8) | data[3];
    if (keySize > size - 4) return {};
    const std::span<const std::uint8_t> key(data + 4, keySize);
    const std::span<const std::uint8_t> package(data + 4 + keySize, size - 4 - keySize);
    // Two objects, because key and package must exist as files at the same time and each object
    // holds only one.
    static ScratchFile keyFile;
    static ScratchFile packageFile;
    const std::string keyPath = keyFile.Write(key.data(), key.size());
    const std::string packagePath = packageFile.Write(package.data(), package.size());

    // Everything the modern policy refuses, the strict policy refuses.
    const RPM_RESULT strict = rpm_verify_policy(packagePath.c_str(), keyPath.c_str(), RPM_POLICY_STRICT);
    const int strictStatus = strict.status;
    if (std::string problem = ProblemOfResult(strict); !problem.empty()) return problem;
    if (strictStatus == RPM_STATUS_SIGNED) {
        RPM_RESULT modern = rpm_verify_policy(packagePath.c_str(), keyPath.c_str(), RPM_POLICY_MODERN);
        const int modernStatus = modern.status;
        // Copied now because ProblemOfResult frees the message.
        const std::string modernMessage = modern.message != nullptr ? modern.message : "";
        if (std::string problem = ProblemOfResult(modern); !problem.empty()) return problem;
        if (modernStatus != RPM_STATUS_SIGNED) {
            return "the strict policy says signed, the modern one " + std::to_string(modernStatus) + " [" + modernMessage + "]";
        }
    }

    const RPM_RESULT legacy = rpm_verify_policy(packagePath.c_str(), keyPath.c_str(), RPM_POLICY_LEGACY);
    const int legacyStatus = legacy.status;
    // The promise speaks only about packages that the legacy policy signs, so other answers end
    // here, counted by status.
    if (std::string problem = ProblemOfResult(legacy); !problem.empty() || legacyStatus != RPM_STATUS_SIGNED) {
        ++Tally().counts["legacy " + std::to_string(legacyStatus)];
        return problem;
    }

    RPM_RESULT modern = rpm_verify_policy(packagePath.c_str(), keyPath.c_str(), RPM_POLICY_MODERN);
    const int modernStatus = modern.status;
    const std::string modernMessage = modern.message != nullptr ? modern.message : "";
    if (std::string problem = ProblemOfResult(modern); !problem.empty() || modernStatus == RPM_STATUS_SIGNED) {
        ++Tally().counts["both signed"];
        return problem;
    }

    // Filled in by PackageException and read by KeyException, hence the order of the two calls
    // below. issuer stays zero when the package has no RSA header signature.
    std::uint8_t issuer[8] = {};
    std::string exception;
    std::string refusal;
    std::optional<std::uint32_t> madeAt;
    // A refusal inside the search itself is reported, since it leaves the difference unexplained.
    if (Refused([&] { exception = PackageException(package, issuer, madeAt); }, refusal)) {
        return "the exception check failed: " + refusal;
    }
    // The key is examined only when the package gave no reason.
    if (exception.empty() && Refused([&] { exception = KeyException(key, issuer, madeAt); }, refusal)) {
        return "the exception check failed: " + refusal;
    }
    if (!exception.empty()) {
        ++Tally().counts["legacy signed, modern " + std::to_string(modernStatus) + ": " + exception];
        return {};
    }
    // Legacy signs, modern refuses and no listed exception applies: the finding this function
    // exists for.
    return "the legacy policy says signed, the modern one " + std::to_string(modernStatus) + " [" + modernMessage + "]";
}

Entry FindEntry(const std::string& name) {
    for (const Target& target : Targets) {
        if (name == target.name) {
            return target.entry;
        }
    }
    // An unknown name gives null, which the caller has to test before calling the entry.
    return nullptr;
}

}  // namespace fuzz
