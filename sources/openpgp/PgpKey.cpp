#include "openpgp/PgpKey.h"

#include <openssl/obj_mac.h>

#include <algorithm>
#include <new>
#include <optional>

#include "support/BigEndian.h"
#include "support/ByteReader.h"
#include "crypto/CompositeCsp.h"
#include "crypto/Digest.h"
#include "crypto/DsaCsp.h"
#include "crypto/EcdsaCsp.h"
#include "crypto/Ed25519Csp.h"
#include "crypto/Ed448Csp.h"
#include "crypto/PgpHashAlgorithm.h"
#include "crypto/PostQuantumCsp.h"
#include "support/Exceptions.h"
#include "openpgp/MPI.h"
#include "openpgp/PgpPacket.h"
#include "openpgp/PgpPostQuantumAlgorithm.h"
#include "openpgp/PgpPublicKeyAlgorithm.h"
#include "openpgp/PgpSignatureData.h"
#include "crypto/RsaCsp.h"

namespace {

using Algorithm = PgpPublicKeyAlgorithm;

// Curve OIDs as the OID octets of a key packet carry them.
// 1.3.6.1.4.1.11591.15.1
constexpr std::uint8_t Ed25519Oid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01};
// 1.2.840.10045.3.1.7, 1.3.132.0.34, 1.3.132.0.35
constexpr std::uint8_t NistP256Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr std::uint8_t NistP384Oid[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
constexpr std::uint8_t NistP521Oid[] = {0x2B, 0x81, 0x04, 0x00, 0x23};
// The public point of a legacy EdDSA key: the prefix 0x40 and the 32 octets of the point.
constexpr std::uint8_t NativePointPrefix = 0x40;

// The octet that frames a key in the data that certifications and bindings hash, by key version.
constexpr std::uint8_t Version4KeyFrame = 0x99;
constexpr std::uint8_t Version6KeyFrame = 0x9B;

bool IsRsa(std::uint8_t algorithm) {
    const auto named = static_cast<Algorithm>(algorithm);
    return named == Algorithm::Rsa || named == Algorithm::RsaEncryptOnly || named == Algorithm::RsaSignOnly;
}

bool IsRsaSigning(std::uint8_t algorithm) {
    const auto named = static_cast<Algorithm>(algorithm);
    return named == Algorithm::Rsa || named == Algorithm::RsaSignOnly;
}

// The OpenSSL digest NID that an RSA PKCS #1 signature of this OpenPGP hash names; 0 for none.
int RsaDigestNid(std::uint8_t hashAlgorithm) {
    switch (static_cast<PgpHashAlgorithm>(hashAlgorithm)) {
    case PgpHashAlgorithm::Sha1:
        return NID_sha1;
    case PgpHashAlgorithm::Sha256:
        return NID_sha256;
    case PgpHashAlgorithm::Sha384:
        return NID_sha384;
    case PgpHashAlgorithm::Sha512:
        return NID_sha512;
    case PgpHashAlgorithm::Sha224:
        return NID_sha224;
    case PgpHashAlgorithm::Sha3_256:
        return NID_sha3_256;
    case PgpHashAlgorithm::Sha3_512:
        return NID_sha3_512;
    default:
        return 0;
    }
}

std::uint32_t SignificantBits(const MPI& mpi) {
    const std::uint8_t* value = mpi.GetValue();
    std::uint64_t length = mpi.GetLengthInBytes();
    std::uint64_t skipped = 0;
    while (skipped < length && value[skipped] == 0) ++skipped;
    if (skipped == length) return 0;
    std::uint32_t bits = static_cast<std::uint32_t>((length - skipped) * 8);
    for (std::uint8_t top = value[skipped]; (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1)) --bits;
    return bits;
}

std::span<const std::uint8_t> Octets(const MPI& mpi) {
    return {mpi.GetValue(), static_cast<std::size_t>(mpi.GetLengthInBytes())};
}

// An MPI value of at most width octets, left-padded with zeros to exactly width.
bool PadInto(const MPI& mpi, std::span<std::uint8_t> out) {
    const std::uint64_t length = mpi.GetLengthInBytes();
    if (length > out.size()) return false;
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::copy(mpi.GetValue(), mpi.GetValue() + length, out.end() - static_cast<std::ptrdiff_t>(length));
    return true;
}

struct NistCurve {
    std::span<const std::uint8_t> _Oid;
    EcdsaCsp::Curve _Curve;
    std::uint32_t _Bits;
};
constexpr NistCurve NistCurves[] = {
    {NistP256Oid, EcdsaCsp::Curve::P256, 256},
    {NistP384Oid, EcdsaCsp::Curve::P384, 384},
    {NistP521Oid, EcdsaCsp::Curve::P521, 521},
};

// Curves that OpenPGP implementations write and this reading does not verify on (RFC 9580 9.2 and
// GnuPG's secp256k1), so that a refusal names them and an inspection shows their size.
constexpr std::uint8_t BrainpoolP256Oid[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};
constexpr std::uint8_t BrainpoolP384Oid[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B};
constexpr std::uint8_t BrainpoolP512Oid[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D};
constexpr std::uint8_t Secp256k1Oid[] = {0x2B, 0x81, 0x04, 0x00, 0x0A};
struct OtherCurve {
    std::span<const std::uint8_t> _Oid;
    const char* _Name;
    std::uint32_t _Bits;
};
constexpr OtherCurve OtherCurves[] = {
    {BrainpoolP256Oid, "brainpoolP256r1", 256},
    {BrainpoolP384Oid, "brainpoolP384r1", 384},
    {BrainpoolP512Oid, "brainpoolP512r1", 512},
    {Secp256k1Oid, "secp256k1", 256},
};

// The dotted form of an OID's encoding (X.690 8.19), for a curve that has no name here.
std::string DottedOid(std::span<const std::uint8_t> oid) {
    if (oid.empty()) return "with an empty OID";
    std::string text = std::to_string(std::min(oid[0] / 40, 2)) + "." + std::to_string(oid[0] - 40 * std::min(oid[0] / 40, 2));
    std::uint64_t arc = 0;
    for (std::size_t i = 1; i < oid.size(); ++i) {
        if (arc > (UINT64_MAX >> 7)) return "with OID " + text + "...";
        arc = (arc << 7) | (oid[i] & 0x7F);
        if ((oid[i] & 0x80) == 0) {
            text += "." + std::to_string(arc);
            arc = 0;
        }
    }
    return "with OID " + text;
}

// The name of a curve that is not verified on, and its size where it is known (0 otherwise).
std::string OtherCurveName(std::span<const std::uint8_t> oid, std::uint32_t& bits) {
    const auto curve = std::ranges::find_if(OtherCurves, [&](const OtherCurve& c) { return std::ranges::equal(oid, c._Oid); });
    bits = curve == std::end(OtherCurves) ? 0 : curve->_Bits;
    return curve == std::end(OtherCurves) ? DottedOid(oid) : curve->_Name;
}

}  // namespace

PgpKey::PgpKey(std::span<const std::uint8_t> body) : _Body(body.begin(), body.end()) {
    ByteReader reader(_Body.data(), _Body.size());
    _Version = reader.U8("Public key version");
    if (_Version != 4 && _Version != 6) {
        _Unsupported = "Version " + std::to_string(_Version) + " of public keys is not supported";
        return;
    }
    _CreationTime = reader.U32("Public key creation time");
    _Algorithm = reader.U8("Public key algorithm");

    if (_Version == 4) {
        // The fingerprint frames the body with a two-octet length, which a longer body cannot have.
        if (_Body.size() > 0xFFFF) {
            throw DataFormatException("Public key packet is too long");
        }
        auto sha1 = CreatePgpHashDigest(static_cast<std::uint8_t>(PgpHashAlgorithm::Sha1));
        FeedAsHashed(*sha1);
        _Fingerprint.assign(sha1->GetValue(), sha1->GetValue() + sha1->GetLength());
        std::copy(_Fingerprint.end() - 8, _Fingerprint.end(), _KeyID.begin());
        ReadKeyMaterial(reader);
        return;
    }
    // Version 6 counts the key material, so that a reader can pass over an algorithm it does not
    // know; the fingerprint is SHA-256 over the body framed with a four-octet length.
    ByteReader material = reader.Take(reader.U32("Public key material length"), "Public key material");
    // Octets after the counted material are left unread: nothing of the key depends on them.
    if (_Body.size() > UINT32_MAX) {
        throw DataFormatException("Public key packet is too long");
    }
    auto sha256 = CreatePgpHashDigest(static_cast<std::uint8_t>(PgpHashAlgorithm::Sha256));
    FeedAsHashed(*sha256);
    _Fingerprint.assign(sha256->GetValue(), sha256->GetValue() + sha256->GetLength());
    std::copy(_Fingerprint.begin(), _Fingerprint.begin() + 8, _KeyID.begin());
    ReadKeyMaterial(material);
}

// Keyed on the algorithm: the reader builds the provider from the material.
void PgpKey::ReadKeyMaterial(ByteReader& material) {
    switch (static_cast<Algorithm>(_Algorithm)) {
    case Algorithm::Rsa:
    case Algorithm::RsaEncryptOnly:
    case Algorithm::RsaSignOnly:
        ReadRsa(material);
        return;
    case Algorithm::Dsa:
        ReadDsa(material);
        return;
    case Algorithm::Ecdsa:
        ReadEcdsa(material);
        return;
    case Algorithm::EdDsaLegacy:
        ReadEdDsaLegacy(material);
        return;
    case Algorithm::Ed25519:
    case Algorithm::Ed448:
        ReadNativeEdDsa(material);
        return;
    case Algorithm::MlDsa65Ed25519:
    case Algorithm::MlDsa87Ed448:
    case Algorithm::SlhDsaShake128s:
    case Algorithm::SlhDsaShake128f:
    case Algorithm::SlhDsaShake256s:
        if (PgpPostQuantumAlgorithm::Of(_Algorithm)->Verifiable()) {
            ReadPostQuantum(material, *PgpPostQuantumAlgorithm::Of(_Algorithm));
            return;
        }
        // An OpenSSL before 3.5 has neither ML-DSA nor SLH-DSA: refused by name, as any other.
        [[fallthrough]];
    default:
        _Unsupported = "Public key algorithm " + PgpPacket::PublicKeyAlgorithmInText(_Algorithm) + " is not supported";
        return;
    }
}

void PgpKey::ReadRsa(ByteReader& material) {
    const auto modulus = ReadMpi(material);
    const auto exponent = ReadMpi(material);
    // Octets after the exponent are left unread, as the legacy key reading leaves them.
    _Bits = SignificantBits(*modulus);
    if (static_cast<Algorithm>(_Algorithm) == Algorithm::RsaEncryptOnly) {
        _Unsupported = "RSA encrypt-only keys cannot verify signatures";
        return;
    }
    _Csp = std::make_unique<RsaCsp>(modulus->GetValue(), static_cast<int>(modulus->GetLengthInBytes()),
                                    exponent->GetValue(), static_cast<int>(exponent->GetLengthInBytes()));
}

void PgpKey::ReadDsa(ByteReader& material) {
    const auto p = ReadMpi(material);
    const auto q = ReadMpi(material);
    const auto g = ReadMpi(material);
    const auto y = ReadMpi(material);
    // Octets after y are left unread, as after an RSA key's exponent.
    _Bits = SignificantBits(*p);
    auto dsa = std::make_unique<DsaCsp>(Octets(*p), Octets(*q), Octets(*g), Octets(*y));
    if (!dsa->HasKey()) {
        _Unsupported = "DSA public key is not a valid key";
        return;
    }
    _ScalarLength = dsa->OrderLength();
    _Csp = std::move(dsa);
}

void PgpKey::ReadEcdsa(ByteReader& material) {
    const std::span<const std::uint8_t> oid = material.TakeU8LengthPrefixed("Curve OID length", "Curve OID").Rest();
    const auto point = ReadMpi(material);
    // Octets after the point are left unread, as after an RSA key's exponent.
    const auto curve = std::ranges::find_if(NistCurves, [&](const NistCurve& c) { return std::ranges::equal(oid, c._Oid); });
    if (curve == std::end(NistCurves)) {
        _Unsupported = "ECDSA keys on the curve " + OtherCurveName(oid, _Bits) +
                       " are not supported: only NIST P-256, P-384 and P-521 are";
        return;
    }
    _Bits = curve->_Bits;
    auto ecdsa = std::make_unique<EcdsaCsp>(
        curve->_Curve, std::span<const std::uint8_t>(point->GetValue(), static_cast<std::size_t>(point->GetLengthInBytes())));
    if (!ecdsa->HasKey()) {
        _Unsupported = "ECDSA public point is not a valid key";
        return;
    }
    _ScalarLength = EcdsaCsp::CoordinateLength(curve->_Curve);
    _Csp = std::move(ecdsa);
}

void PgpKey::ReadEdDsaLegacy(ByteReader& material) {
    const std::span<const std::uint8_t> oid = material.TakeU8LengthPrefixed("Curve OID length", "Curve OID").Rest();
    const auto point = ReadMpi(material);
    // Octets after the point are left unread, as after an RSA key's exponent.
    if (!std::ranges::equal(oid, Ed25519Oid)) {
        _Unsupported = "EdDSA keys on the curve " + OtherCurveName(oid, _Bits) + " are not supported: only Ed25519 is";
        return;
    }
    _Bits = 255;
    if (point->GetLengthInBytes() != 1 + Ed25519Csp::PublicKeyLength || point->GetValue()[0] != NativePointPrefix) {
        throw DataFormatException("Ed25519 public point is malformed");
    }
    if (_Version != 4) {
        // RFC 9580 keeps the legacy form for version 4 keys; a version 6 key uses Ed25519 (27).
        _Unsupported = "EdDSA keys of version " + std::to_string(_Version) + " are not supported";
        return;
    }
    auto ed25519 = std::make_unique<Ed25519Csp>(
        std::span<const std::uint8_t, Ed25519Csp::PublicKeyLength>(point->GetValue() + 1, Ed25519Csp::PublicKeyLength));
    if (!ed25519->HasKey()) {
        _Unsupported = "Ed25519 public point is not a valid key";
        return;
    }
    _ScalarLength = Ed25519Csp::SignatureLength / 2;
    _Csp = std::move(ed25519);
}

void PgpKey::ReadNativeEdDsa(ByteReader& material) {
    // The key is the curve's own encoding of the point, with no length of its own.
    std::unique_ptr<EdDsaCsp> provider;
    if (static_cast<Algorithm>(_Algorithm) == Algorithm::Ed25519) {
        _Bits = 255;
        provider = std::make_unique<Ed25519Csp>(std::span<const std::uint8_t, Ed25519Csp::PublicKeyLength>(
            material.Bytes(Ed25519Csp::PublicKeyLength, "Ed25519 public key"), Ed25519Csp::PublicKeyLength));
    } else {
        _Bits = 448;
        provider = std::make_unique<Ed448Csp>(std::span<const std::uint8_t, Ed448Csp::PublicKeyLength>(
            material.Bytes(Ed448Csp::PublicKeyLength, "Ed448 public key"), Ed448Csp::PublicKeyLength));
    }
    // Octets after the key are left unread, as after an RSA key's exponent.
    if (!provider->HasKey()) {
        _Unsupported = PgpPacket::PublicKeyAlgorithmInText(_Algorithm) + " public key is not a valid key";
        return;
    }
    _Csp = std::move(provider);
}

void PgpKey::ReadPostQuantum(ByteReader& material, const PgpPostQuantumAlgorithm& algorithm) {
    const std::string name = PgpPacket::PublicKeyAlgorithmInText(_Algorithm);
    if (_Version != 6) {
        // draft-ietf-openpgp-pqc: these algorithms stand in version 6 keys only.
        _Unsupported = name + " keys of version " + std::to_string(_Version) + " are not supported";
        return;
    }
    // The EdDSA public key, then the post-quantum one, each of its fixed size and with no length of
    // its own; octets after them are left unread, as after an RSA key's exponent.
    std::unique_ptr<EdDsaCsp> edDsa;
    if (algorithm.IsComposite()) {
        const std::uint8_t* point = material.Bytes(algorithm._EdDsaKeyLength, "EdDSA half of the composite key");
        if (algorithm._Algorithm == Algorithm::MlDsa65Ed25519) {
            edDsa = std::make_unique<Ed25519Csp>(std::span<const std::uint8_t, Ed25519Csp::PublicKeyLength>(point, Ed25519Csp::PublicKeyLength));
        } else {
            edDsa = std::make_unique<Ed448Csp>(std::span<const std::uint8_t, Ed448Csp::PublicKeyLength>(point, Ed448Csp::PublicKeyLength));
        }
    }
    const std::uint8_t* key = material.Bytes(algorithm._KeyLength, "Post-quantum public key");
    auto postQuantum = std::make_unique<PostQuantumCsp>(std::string(algorithm._OpenSslName),
                                                         std::span<const std::uint8_t>(key, algorithm._KeyLength),
                                                         algorithm._SignatureLength);
    if (!postQuantum->HasKey() || (edDsa && !edDsa->HasKey())) {
        _Unsupported = name + " public key is not a valid key";
        return;
    }
    if (edDsa) {
        _Csp = std::make_unique<CompositeCsp>(std::move(edDsa), algorithm._EdDsaSignatureLength, std::move(postQuantum));
    } else {
        _Csp = std::move(postQuantum);
    }
}

void PgpKey::FeedAsHashed(DigestBase& digest) const {
    if (_Version == 6) {
        std::uint8_t frame[5] = {Version6KeyFrame};
        StoreU32(frame + 1, static_cast<std::uint32_t>(_Body.size()));
        digest.Update(frame, sizeof frame);
    } else {
        std::uint8_t frame[3] = {Version4KeyFrame};
        StoreU16(frame + 1, static_cast<std::uint16_t>(_Body.size()));
        digest.Update(frame, sizeof frame);
    }
    digest.Update(_Body.data(), _Body.size());
}

bool PgpKey::IsIssuerOf(const PgpSignatureData& signature) const {
    if (_Version != 4 && _Version != 6) {
        return false;
    }
    if (!signature._IssuerFingerprint.empty()) {
        return signature._IssuerFingerprintVersion == _Version &&
               std::ranges::equal(signature._IssuerFingerprint, _Fingerprint);
    }
    return signature._HasIssuerID && std::equal(_KeyID.begin(), _KeyID.end(), std::begin(signature._IssuerID));
}

std::vector<std::uint8_t> PgpKey::SignatureValueFor(const PgpSignatureData& signature) const {
    switch (static_cast<Algorithm>(_Algorithm)) {
    case Algorithm::Rsa:
    case Algorithm::RsaSignOnly:
        if (!signature._Signature) return {};
        return {signature._Signature->GetValue(),
                signature._Signature->GetValue() + signature._Signature->GetLengthInBytes()};
    case Algorithm::Dsa:
    case Algorithm::Ecdsa:
    case Algorithm::EdDsaLegacy: {
        // r and s, each left-padded to the width of q or of the curve.
        std::vector<std::uint8_t> rs(2 * _ScalarLength);
        if (!signature._Signature || !signature._SignatureS ||
            !PadInto(*signature._Signature, std::span(rs).first(_ScalarLength)) ||
            !PadInto(*signature._SignatureS, std::span(rs).last(_ScalarLength))) {
            return {};
        }
        return rs;
    }
    case Algorithm::Ed25519:
    case Algorithm::Ed448:
    // The post-quantum signatures as stored, the composites' EdDSA half first; their providers
    // check the lengths.
    case Algorithm::MlDsa65Ed25519:
    case Algorithm::MlDsa87Ed448:
    case Algorithm::SlhDsaShake128s:
    case Algorithm::SlhDsaShake128f:
    case Algorithm::SlhDsaShake256s:
        return signature._SignatureOctets;
    default:
        return {};
    }
}

std::string PgpKey::SignatureRefusal(const PgpSignatureData& signature) const {
    if (static_cast<Algorithm>(_Algorithm) != Algorithm::Dsa || signature._PublicKeyAlgorithm != _Algorithm || !_Csp) {
        return {};
    }
    const auto digest = CreatePgpHashDigest(signature._HashAlgorithmId);
    if (!digest || digest->GetLength() >= _ScalarLength) {
        return {};
    }
    return "The signature's hash " + PgpPacket::HashAlgorithmInText(signature._HashAlgorithmId) + " (" +
           std::to_string(8 * digest->GetLength()) + " bits) is shorter than the " + std::to_string(8 * _ScalarLength) +
           "-bit q of the DSA key, which OpenPGP does not allow";
}

bool PgpKey::Verifies(const PgpSignatureData& signature, DigestBase& signedData) const {
    if (!_Csp || !signature._Unsupported.empty()) {
        return false;
    }
    // RSA sign-only signatures stand with RSA keys, every other algorithm with its own.
    const bool sameAlgorithm = IsRsa(_Algorithm) ? IsRsaSigning(signature._PublicKeyAlgorithm)
                                                 : signature._PublicKeyAlgorithm == _Algorithm;
    // A version 6 key makes version 6 signatures only, and only it makes them (RFC 9580 5.2.3).
    const bool sameGeneration = (_Version == 6) == (signature._Version == 6);
    if (!sameAlgorithm || !sameGeneration) {
        return false;
    }
    const std::vector<std::uint8_t> value = SignatureValueFor(signature);
    if (value.empty()) {
        return false;
    }
    signature.FeedHashedMaterial(signedData);
    const std::uint8_t* digest = signedData.GetValue();
    const std::uint32_t length = signedData.GetLength();
    if (!std::equal(std::begin(signature._HashLeft16), std::end(signature._HashLeft16), digest)) {
        return false;
    }
    const int nid = IsRsa(_Algorithm) ? RsaDigestNid(signature._HashAlgorithmId) : 0;
    if (IsRsa(_Algorithm) && nid == 0) {
        return false;
    }
    const int verified = _Csp->Verify(nid, digest, length, value.data(), static_cast<std::uint32_t>(value.size()));
    if (verified == Csp::Unavailable) {
        throw std::bad_alloc();  // no verdict: the check could not run
    }
    return verified == 1;
}
