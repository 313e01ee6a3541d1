#include "openpgp/PgpKey.h"

#include <openssl/obj_mac.h>

#include <algorithm>

#include "support/BigEndian.h"
#include "support/ByteReader.h"
#include "crypto/Digest.h"
#include "crypto/Ed25519Csp.h"
#include "support/Exceptions.h"
#include "openpgp/MPI.h"
#include "openpgp/PgpPacket.h"
#include "openpgp/PgpSignatureData.h"
#include "crypto/RsaCsp.h"

namespace {

constexpr std::uint8_t EdDsaAlgorithm = 22;
// 1.3.6.1.4.1.11591.15.1, as the OID octets of the key packet carry it.
constexpr std::uint8_t Ed25519Oid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01};
// The public point of a legacy EdDSA key: the prefix 0x40 and the 32 octets of the point.
constexpr std::uint8_t NativePointPrefix = 0x40;

bool IsRsa(std::uint8_t algorithm) { return algorithm == 1 || algorithm == 2 || algorithm == 3; }

// The OpenSSL digest NID that an RSA PKCS #1 signature of this OpenPGP hash names; 0 for none.
int RsaDigestNid(std::uint8_t hashAlgorithm) {
    switch (hashAlgorithm) {
    case 2:
        return NID_sha1;
    case 8:
        return NID_sha256;
    case 9:
        return NID_sha384;
    case 10:
        return NID_sha512;
    case 11:
        return NID_sha224;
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

// An MPI value of at most width octets, left-padded with zeros to exactly width.
bool PadInto(const MPI& mpi, std::span<std::uint8_t> out) {
    const std::uint64_t length = mpi.GetLengthInBytes();
    if (length > out.size()) return false;
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::copy(mpi.GetValue(), mpi.GetValue() + length, out.end() - static_cast<std::ptrdiff_t>(length));
    return true;
}

}  // namespace

PgpKey::PgpKey(std::span<const std::uint8_t> body) : _Body(body.begin(), body.end()) {
    ByteReader reader(_Body.data(), _Body.size());
    _Version = reader.U8("Public key version");
    if (_Version != 4) {
        _Unsupported = "Version " + std::to_string(_Version) + " of public keys is not supported";
        return;
    }
    _CreationTime = reader.U32("Public key creation time");
    _Algorithm = reader.U8("Public key algorithm");

    // The fingerprint frames the body with a two-octet length, which a longer body cannot have.
    if (_Body.size() > 0xFFFF) {
        throw DataFormatException("Public key packet is too long");
    }
    auto sha1 = CreatePgpHashDigest(2);
    FeedAsHashed(*sha1);
    std::copy_n(sha1->GetValue(), _Fingerprint.size(), _Fingerprint.begin());
    std::copy(_Fingerprint.end() - 8, _Fingerprint.end(), _KeyID.begin());

    if (IsRsa(_Algorithm)) {
        const auto modulus = ReadMpi(reader);
        const auto exponent = ReadMpi(reader);
        // Octets after the exponent are left unread, as the legacy key reading leaves them.
        _Bits = SignificantBits(*modulus);
        if (_Algorithm == 2) {
            _Unsupported = "RSA encrypt-only keys cannot verify signatures";
            return;
        }
        auto rsa = std::make_unique<RsaCsp>(modulus->GetValue(), static_cast<int>(modulus->GetLengthInBytes()),
                                            exponent->GetValue(), static_cast<int>(exponent->GetLengthInBytes()));
        _Csp = std::move(rsa);
        return;
    }
    if (_Algorithm == EdDsaAlgorithm) {
        const std::span<const std::uint8_t> oid = reader.TakeU8LengthPrefixed("Curve OID length", "Curve OID").Rest();
        const auto point = ReadMpi(reader);
        // Octets after the point are left unread, as after an RSA key's exponent.
        if (!std::ranges::equal(oid, Ed25519Oid)) {
            _Unsupported = "EdDSA keys on curves other than Ed25519 are not supported";
            return;
        }
        _Bits = 255;
        if (point->GetLengthInBytes() != 1 + Ed25519Csp::PublicKeyLength || point->GetValue()[0] != NativePointPrefix) {
            throw DataFormatException("Ed25519 public point is malformed");
        }
        auto ed25519 = std::make_unique<Ed25519Csp>(
            std::span<const std::uint8_t, Ed25519Csp::PublicKeyLength>(point->GetValue() + 1, Ed25519Csp::PublicKeyLength));
        if (ed25519->HasKey()) {
            _Csp = std::move(ed25519);
        } else {
            _Unsupported = "Ed25519 public point is not a valid key";
        }
        return;
    }
    _Unsupported = "Public key algorithm " + PgpPacket::PublicKeyAlgorithmInText(_Algorithm) + " is not supported";
}

void PgpKey::FeedAsHashed(DigestBase& digest) const {
    std::uint8_t frame[3] = {0x99};
    StoreU16(frame + 1, static_cast<std::uint16_t>(_Body.size()));
    digest.Update(frame, sizeof frame);
    digest.Update(_Body.data(), _Body.size());
}

bool PgpKey::IsIssuerOf(const PgpSignatureData& signature) const {
    if (_Version != 4) {
        return false;
    }
    if (!signature._IssuerFingerprint.empty()) {
        return signature._IssuerFingerprintVersion == 4 &&
               std::equal(signature._IssuerFingerprint.begin(), signature._IssuerFingerprint.end(), _Fingerprint.begin(),
                          _Fingerprint.end());
    }
    return signature._HasIssuerID && std::equal(_KeyID.begin(), _KeyID.end(), std::begin(signature._IssuerID));
}

bool PgpKey::Verifies(const PgpSignatureData& signature, DigestBase& signedData) const {
    if (!_Csp || !signature._Unsupported.empty() || !signature._Signature) {
        return false;
    }
    const bool rsaSignature = signature._PublicKeyAlgorithm == 1 || signature._PublicKeyAlgorithm == 3;
    if (rsaSignature != IsRsa(_Algorithm) || (signature._PublicKeyAlgorithm == EdDsaAlgorithm) != (_Algorithm == EdDsaAlgorithm)) {
        return false;
    }
    signature.FeedHashedMaterial(signedData);
    const std::uint8_t* value = signedData.GetValue();
    const std::uint32_t length = signedData.GetLength();
    if (!std::equal(std::begin(signature._HashLeft16), std::end(signature._HashLeft16), value)) {
        return false;
    }
    if (rsaSignature) {
        const int nid = RsaDigestNid(signature._HashAlgorithmId);
        const MPI& mpi = *signature._Signature;
        return nid != 0 && _Csp->Verify(nid, value, length, mpi.GetValue(),
                                        static_cast<std::uint32_t>(mpi.GetLengthInBytes())) == 1;
    }
    // EdDSA: r and s, each left-padded to 32 octets.
    std::array<std::uint8_t, Ed25519Csp::SignatureLength> rs;
    if (!signature._SignatureS || !PadInto(*signature._Signature, std::span(rs).first(32)) ||
        !PadInto(*signature._SignatureS, std::span(rs).last(32))) {
        return false;
    }
    return _Csp->Verify(0, value, length, rs.data(), static_cast<std::uint32_t>(rs.size())) == 1;
}
