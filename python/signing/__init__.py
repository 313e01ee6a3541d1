"""Verification of RPM packages against an OpenPGP public key file, over libsigning.

    >>> import signing
    >>> result = signing.verify("hello-1.0-1.noarch.rpm", "trusted-key.asc")
    >>> result.status, result.status_name
    (0, 'signed')

The library is libsigning.so.1 as the dynamic loader finds it; SIGNING_LIBRARY names another file
(a build tree's library, for instance).
"""

import ctypes
import dataclasses
import os

__all__ = ["Result", "KeyCheck", "verify", "check_key", "version", "verifies_post_quantum", "policies"]

LIBRARY = "libsigning.so.1"


def _load():
    library = ctypes.CDLL(os.environ.get("SIGNING_LIBRARY") or LIBRARY, mode=os.RTLD_NOW)
    text = ctypes.c_char_p
    handle = ctypes.c_void_p
    size = ctypes.c_size_t
    for name, result, arguments in [
        ("signing_version", text, []),
        ("signing_verifies_post_quantum", ctypes.c_int, []),
        ("signing_policy_name", text, [size]),
        ("signing_verify", handle, [text, text, text]),
        ("signing_result_free", None, [handle]),
        ("signing_result_status", ctypes.c_int, [handle]),
        ("signing_result_status_name", text, [handle]),
        ("signing_result_message", text, [handle]),
        ("signing_result_reason", text, [handle]),
        ("signing_result_signer_key_id", text, [handle]),
        ("signing_result_policy", text, [handle]),
        ("signing_result_trusted_key_count", size, [handle]),
        ("signing_result_trusted_key_id", text, [handle, size]),
        ("signing_check_key", handle, [text, text]),
        ("signing_key_check_free", None, [handle]),
        ("signing_key_check_usable", ctypes.c_int, [handle]),
        ("signing_key_check_problem", text, [handle]),
        ("signing_key_check_policy", text, [handle]),
        ("signing_key_check_key_count", size, [handle]),
        ("signing_key_check_key_id", text, [handle, size]),
    ]:
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


_library = _load()


def _text(value):
    return value.decode("utf-8", "surrogateescape")


def _path(path):
    return os.fsencode(path)


@dataclasses.dataclass(frozen=True)
class Result:
    """The verdict on one package, as signing-host verify gives it."""

    package: str
    status: int
    status_name: str
    message: str
    reason: str
    signer_key_id: str | None
    policy: str
    trusted_key_ids: tuple[str, ...]

    @property
    def signed(self):
        return self.status == 0


@dataclasses.dataclass(frozen=True)
class KeyCheck:
    """Whether a policy can verify with a key file, and if not why."""

    key: str
    usable: bool
    problem: str
    policy: str
    trusted_key_ids: tuple[str, ...]


def policies():
    """The names of the policies, the default one of the library ("legacy") first."""
    names = []
    while (name := _library.signing_policy_name(len(names))) is not None:
        names.append(_text(name))
    return tuple(names)


def _policy(policy):
    if policy not in policies():
        raise ValueError(f"no policy is named {policy!r}; the policies are {', '.join(policies())}")
    return policy.encode()


def _key_ids(count, key_id, handle):
    return tuple(_text(key_id(handle, index)) for index in range(count(handle)))


def verify(package, key, policy="modern"):
    """Verifies the package file with the key file under the policy (one of policies())."""
    handle = _library.signing_verify(_path(package), _path(key), _policy(policy))
    if not handle:
        raise MemoryError("libsigning had no memory left to verify " + os.fsdecode(package))
    try:
        lib = _library
        signer = _text(lib.signing_result_signer_key_id(handle))
        return Result(
            package=os.fsdecode(package),
            status=lib.signing_result_status(handle),
            status_name=_text(lib.signing_result_status_name(handle)),
            message=_text(lib.signing_result_message(handle)),
            reason=_text(lib.signing_result_reason(handle)),
            signer_key_id=signer or None,
            policy=_text(lib.signing_result_policy(handle)),
            trusted_key_ids=_key_ids(lib.signing_result_trusted_key_count, lib.signing_result_trusted_key_id, handle),
        )
    finally:
        _library.signing_result_free(handle)


def check_key(key, policy="modern"):
    """Checks the key file on its own: whether the policy can verify with it."""
    handle = _library.signing_check_key(_path(key), _policy(policy))
    if not handle:
        raise MemoryError("libsigning had no memory left to check " + os.fsdecode(key))
    try:
        lib = _library
        return KeyCheck(
            key=os.fsdecode(key),
            usable=bool(lib.signing_key_check_usable(handle)),
            problem=_text(lib.signing_key_check_problem(handle)),
            policy=_text(lib.signing_key_check_policy(handle)),
            trusted_key_ids=_key_ids(lib.signing_key_check_key_count, lib.signing_key_check_key_id, handle),
        )
    finally:
        _library.signing_key_check_free(handle)


def version():
    """The version of the library loaded, "1.0"."""
    return _text(_library.signing_version())


def verifies_post_quantum():
    """Whether the library verifies signatures of the post-quantum algorithms."""
    return bool(_library.signing_verifies_post_quantum())
