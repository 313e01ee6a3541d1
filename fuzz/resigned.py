"""Re-signed mutants for fuzz/differential: genuine signatures over the main header of a fixture,
made with rpm's public test secret keys (rpm-test-keys/, Ed25519: a version 6 key whose signing
subkey signs, and a version 4 EdDSA key), each with one thing changed before it is signed: a
hashed or unhashed subpacket, the hash, the salt, the signature type or the version. The value
always verifies over what the packet says it covers, so only the meaning of the packet differs.

Needs python3-cryptography (Ed25519).
"""
import base64
import hashlib
import os
import random
import struct
import sys

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures", "v6"))
import rpmhdr  # noqa: E402

V6_SEED = os.path.join(ROOT, "tests", "fixtures", "v6", "v6-unsigned.rpm")
V4_SEED = os.path.join(ROOT, "tests", "fixtures", "unsigned.rpm")
# (secret key file, the public key file the judges trust)
KEYS = {
    "v6": ("rpm.org-v6-ed25519-test.secret", os.path.join(ROOT, "tests", "fixtures", "rpm-keys", "rpm.org-v6-ed25519-test.asc")),
    "v4": ("rpm.org-ed25519-test.secret", os.path.join(HERE, "rpm-test-keys", "rpm.org-ed25519-test.pub")),
}
# The clock of the check, as the judges see it; signatures are dated from it.
NOW = None

HASHES = {1: "md5", 2: "sha1", 8: "sha256", 9: "sha384", 10: "sha512", 11: "sha224", 12: "sha3_256", 14: "sha3_512"}
SALT_SIZES = {8: 16, 11: 16, 12: 16, 9: 24, 10: 32, 14: 32}


def dearmor(text):
    lines = text.strip().splitlines()
    body = []
    started = False
    for line in lines[1:]:
        if not started:
            started = line.strip() == ""
            continue
        if line.startswith("=") or line.startswith("-----"):
            break
        body.append(line.strip())
    return base64.b64decode("".join(body))


def packets(data):
    at = 0
    while at < len(data):
        first = data[at]
        if first & 0x40:
            tag = first & 0x3F
            o = data[at + 1]
            if o < 192:
                n, h = o, 2
            elif o < 224:
                n, h = ((o - 192) << 8) + data[at + 2] + 192, 3
            else:
                n, h = struct.unpack(">I", data[at + 2:at + 6])[0], 6
        else:
            tag = (first >> 2) & 0x0F
            width = {0: 1, 1: 2, 2: 4}[first & 3]
            n, h = int.from_bytes(data[at + 1:at + 1 + width], "big"), 1 + width
        yield tag, data[at + h:at + h + n]
        at += h + n


def mpi(value):
    value = value.lstrip(b"\0")
    bits = (len(value) - 1) * 8 + value[0].bit_length() if value else 0
    return struct.pack(">H", bits) + value


def read_mpi(body, at):
    bits = struct.unpack(">H", body[at:at + 2])[0]
    n = (bits + 7) // 8
    return body[at + 2:at + 2 + n], at + 2 + n


class SigningKey:
    """The signing key of a secret key file: a v6 file's subkey (its primary key certifies only),
    a v4 file's primary key."""

    def __init__(self, path):
        data = dearmor(open(path).read())
        found = [(tag, body) for tag, body in packets(data) if tag in (5, 7)]
        tag, body = found[-1] if body_version(found[-1][1]) == 6 else found[0]
        self.version = body[0]
        self.created = struct.unpack(">I", body[1:5])[0]
        self.algorithm = body[5]
        if self.version == 6:
            length = struct.unpack(">I", body[6:10])[0]
            public = body[:10 + length]
            at = 10 + length
            assert body[at] == 0, "encrypted secret key"
            seed = body[at + 1:at + 33]
            self.fingerprint = hashlib.sha256(b"\x9b" + struct.pack(">I", len(public)) + public).digest()
            self.key_id = self.fingerprint[:8]
        else:
            oid_length = body[6]
            _, at = read_mpi(body, 7 + oid_length)
            public = body[:at]
            assert body[at] == 0, "encrypted secret key"
            seed, _ = read_mpi(body, at + 1)
            seed = seed.rjust(32, b"\0")
            self.fingerprint = hashlib.sha1(b"\x99" + struct.pack(">H", len(public)) + public).digest()
            self.key_id = self.fingerprint[-8:]
        self.secret = Ed25519PrivateKey.from_private_bytes(seed)


def body_version(body):
    return body[0]


def subpacket(kind, data, critical=False):
    body = bytes([kind | (0x80 if critical else 0)]) + data
    n = len(body)
    if n < 192:
        return bytes([n]) + body
    if n < 8384:
        n -= 192
        return bytes([192 + (n >> 8), n & 0xFF]) + body
    return b"\xff" + struct.pack(">I", n) + body


def sign(key, data, spec):
    """A signature packet over data as spec says (version, type, algorithm, hash, hashed and
    unhashed subpacket areas as bytes, salt), its value genuine over what the packet covers."""
    version, hash_id = spec["version"], spec["hash"]
    hashed, unhashed = spec["hashed"], spec["unhashed"]
    length = (lambda n: struct.pack(">I", n)) if version == 6 else (lambda n: struct.pack(">H", n & 0xFFFF))
    head = bytes([version, spec["type"], spec["algorithm"], hash_id]) + length(len(hashed)) + hashed
    digest = hashlib.new(HASHES.get(hash_id, "sha256"))
    if version == 6:
        digest.update(spec["salt"])
    digest.update(data)
    if version == 3:
        head = bytes([3, 5, spec["type"]]) + spec["v3time"] + key.key_id + bytes([spec["algorithm"], hash_id])
        digest.update(bytes([spec["type"]]) + spec["v3time"])
    else:
        digest.update(head + bytes([version, 0xFF]) + struct.pack(">I", len(head)))
    value = digest.digest()
    raw = key.secret.sign(value)
    if version == 3:
        body = head + value[:2]
    else:
        body = head + length(len(unhashed)) + unhashed + value[:2]
    if version == 6:
        body += bytes([len(spec["salt"])]) + spec["salt"]
    if spec["algorithm"] == 22:
        body += mpi(raw[:32]) + mpi(raw[32:])
    else:
        body += raw
    return bytes([0xC2, 255]) + struct.pack(">I", len(body)) + body if len(body) >= 8384 else new_format(body)


def new_format(body):
    n = len(body)
    if n < 192:
        return bytes([0xC2, n]) + body
    n -= 192
    return bytes([0xC2, 192 + (n >> 8), n & 0xFF]) + body


def base_spec(key, rng, now):
    created = struct.pack(">I", now - 3600)
    fingerprint = subpacket(33, bytes([key.version]) + key.fingerprint)
    spec = {"version": key.version, "type": 0, "algorithm": key.algorithm, "hash": 8,
            "salt": bytes(rng.randrange(256) for _ in range(16)), "v3time": created}
    if key.version == 6:
        spec["sub_hashed"] = [subpacket(2, created), fingerprint]
        spec["sub_unhashed"] = []
    else:
        spec["sub_hashed"] = [fingerprint, subpacket(2, created)]
        spec["sub_unhashed"] = [subpacket(16, key.key_id)]
    return spec


def mutate(spec, key, rng, now):
    """One change, named."""
    t = lambda v: struct.pack(">I", v & 0xFFFFFFFF)  # noqa: E731
    area = rng.choice(["hashed", "unhashed", "hash", "salt", "type", "version"])
    if area == "hash":
        spec["hash"] = rng.choice([1, 2, 3, 8, 9, 10, 11, 12, 14, 13, 100])
        if spec["version"] != 6:
            return f"hash-{spec['hash']}"
        if rng.random() < 0.7:
            spec["salt"] = bytes(rng.randrange(256) for _ in range(SALT_SIZES.get(spec["hash"], 16)))
            return f"hash-{spec['hash']}"
        return f"hash-{spec['hash']}-salt-kept"
    if area == "salt":
        size = rng.choice([0, 1, 15, 17, 24, 32, 64])
        spec["salt"] = bytes(rng.randrange(256) for _ in range(size))
        return f"salt-size-{size}"
    if area == "type":
        spec["type"] = rng.choice([0x01, 0x02, 0x10, 0x13, 0x18, 0x19, 0x1F, 0x20, 0x30, 0x40, 0x50, 0xFF])
        return f"type-{spec['type']:#04x}"
    if area == "version":
        spec["version"] = rng.choice([3, 4, 5, 6, 2, 7])
        return f"version-{spec['version']}-by-v{key.version}-key"
    hashed = area == "hashed"
    target = spec["sub_hashed"] if hashed else spec["sub_unhashed"]
    fingerprint = bytes([key.version]) + key.fingerprint
    other = bytes(rng.randrange(256) for _ in range(len(key.fingerprint)))
    choices = {
        "creation-dropped": None,
        "creation-zero": lambda: subpacket(2, t(0)),
        "creation-before-key": lambda: subpacket(2, t(key.created - 1)),
        "creation-at-key": lambda: subpacket(2, t(key.created)),
        "creation-future-day": lambda: subpacket(2, t(now + 86400)),
        "creation-future-minute": lambda: subpacket(2, t(now + 60)),
        "creation-future-hour": lambda: subpacket(2, t(now + 3600)),
        "creation-max": lambda: subpacket(2, t(0xFFFFFFFF)),
        "creation-3-octets": lambda: subpacket(2, t(now - 3600)[1:]),
        "creation-8-octets": lambda: subpacket(2, t(0) + t(now - 3600)),
        "creation-second": lambda: subpacket(2, t(now - 7200)),
        "creation-critical": lambda: subpacket(2, t(now - 3600), True),
        "expiration-past": lambda: subpacket(3, t(60)),
        "expiration-future": lambda: subpacket(3, t(86400 * 365 * 20)),
        "expiration-zero": lambda: subpacket(3, t(0)),
        "expiration-2-octets": lambda: subpacket(3, b"\x00\x3c"),
        "expiration-critical-past": lambda: subpacket(3, t(60), True),
        "key-expiration": lambda: subpacket(9, t(60)),
        "exportable-no-critical": lambda: subpacket(4, b"\x00", True),
        "revocable-no": lambda: subpacket(7, b"\x00"),
        "trust": lambda: subpacket(5, b"\x01\x78"),
        "unknown-critical": lambda: subpacket(rng.choice([1, 8, 13, 17, 18, 19, 36, 40, 100, 110]), b"\x01", True),
        "unknown": lambda: subpacket(rng.choice([1, 8, 13, 100, 110]), b"\x01"),
        "notation-critical": lambda: subpacket(20, b"\x80\0\0\0" + b"\0\x04\0\x02" + b"test" + b"ok", True),
        "notation": lambda: subpacket(20, b"\x80\0\0\0" + b"\0\x04\0\x02" + b"test" + b"ok"),
        "issuer-fingerprint-other": lambda: subpacket(33, bytes([key.version]) + other),
        "issuer-fingerprint-20": lambda: subpacket(33, bytes([4]) + key.fingerprint[:20]),
        "issuer-fingerprint-version": lambda: subpacket(33, bytes([10 - key.version]) + key.fingerprint),
        "issuer-fingerprint-copy": lambda: subpacket(33, fingerprint),
        "issuer-fingerprint-empty": lambda: subpacket(33, b""),
        "issuer-key-id": lambda: subpacket(16, key.key_id),
        "issuer-key-id-other": lambda: subpacket(16, other[:8]),
        "issuer-key-id-4": lambda: subpacket(16, key.key_id[:4]),
        "key-flags-none": lambda: subpacket(27, b"\x00"),
        "signers-user-id": lambda: subpacket(28, b"someone else"),
        "policy-uri-critical": lambda: subpacket(26, b"https://example.invalid", True),
        "preferred-hash": lambda: subpacket(21, b"\x08"),
        "revocation-reason": lambda: subpacket(29, b"\x00"),
        "features": lambda: subpacket(30, b"\x01"),
        "embedded-garbage": lambda: subpacket(32, b"\x04\x00"),
        "intended-recipient": lambda: subpacket(35, fingerprint),
        "empty-subpacket": lambda: b"\x01" + bytes([rng.choice([2, 16, 33, 3])]),
        "zero-length-subpacket": lambda: b"\x00",
        "regex-critical": lambda: subpacket(6, b"x\0", True),
        "revocation-key-critical": lambda: subpacket(12, b"\x80\x01" + key.fingerprint[:20], True),
    }
    name = rng.choice(sorted(choices))
    made = choices[name]
    if name == "creation-dropped":
        before = len(spec["sub_hashed"]) + len(spec["sub_unhashed"])
        spec["sub_hashed"] = [s for s in spec["sub_hashed"] if s[1:2] != b"\x02"]
        if not hashed:
            # Moved to the unhashed area.
            spec["sub_unhashed"].append(subpacket(2, t(now - 3600)))
            return "hashed-creation-moved-to-unhashed"
        return "hashed-creation-dropped" if len(spec["sub_hashed"]) + len(spec["sub_unhashed"]) < before else "none"
    if name.startswith("creation") and hashed and rng.random() < 0.7 and name not in ("creation-second",):
        # Replace the creation time rather than add a second one (in place: target is this list).
        spec["sub_hashed"][:] = [s for s in spec["sub_hashed"] if s[1:2] != b"\x02"]
    if name.startswith("issuer-fingerprint") and rng.random() < 0.7:
        for area_list in (spec["sub_hashed"], spec["sub_unhashed"]):
            area_list[:] = [s for s in area_list if s[1:2] != b"\x21"]
    position = rng.randrange(len(target) + 1)
    target.insert(position, made())
    return f"{area}-{name}"


def make(seed, now):
    """(package bytes, public key file, category) of one re-signed mutant."""
    rng = random.Random(seed)
    which = rng.choice(["v6", "v6", "v4"])
    key = load_key(which)
    spec = base_spec(key, rng, now)
    category = "genuine" if rng.random() < 0.02 else mutate(spec, key, rng, now)
    spec["hashed"] = b"".join(spec["sub_hashed"])
    spec["unhashed"] = b"".join(spec["sub_unhashed"])
    # A v4 key's signature goes in 278 of a v6 package or in 267 of a v4 one, a v6 key's in 278.
    target = "278" if which == "v6" or rng.random() < 0.5 else "267"
    package = rpmhdr.Package(V6_SEED if target == "278" else V4_SEED)
    packet = sign(key, package.main_blob, spec)
    if target == "278":
        added = [rpmhdr.Entry.strings(rpmhdr.SIG_OPENPGP, [base64.b64encode(packet).decode()])]
        reserved_tag = rpmhdr.SIG_RESERVED
    else:
        added = [rpmhdr.Entry.blob(rpmhdr.SIG_DSA, packet)]
        reserved_tag = rpmhdr.SIG_RESERVEDSPACE
    before = len(package.sig_blob) - 16
    entries = sorted(package.sig + added, key=lambda e: e.tag)
    rpmhdr.size_reserved(entries, reserved_tag, before)
    blob = rpmhdr.build_header(rpmhdr.REGION_SIGNATURE, entries)
    data = package.lead + blob + b"\0" * (-len(blob) % 8) + package.main_blob + package.payload
    return data, KEYS[which][1], f"v{key.version}-key-in-{target}: {category}"


_KEYS = {}


def load_key(which):
    if which not in _KEYS:
        _KEYS[which] = SigningKey(os.path.join(HERE, "rpm-test-keys", KEYS[which][0]))
    return _KEYS[which]
