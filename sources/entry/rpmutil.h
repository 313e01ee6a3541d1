#ifndef SIGNING_RPMUTIL_H
#define SIGNING_RPMUTIL_H
/* Verification of one RPM package against one OpenPGP public key file. For C and C++ callers. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A 32-bit signed code; C++ gets the width as a fixed underlying type, so every int32_t value is a
 * valid RPM_STATUS there too. */
#ifdef __cplusplus
enum RPM_STATUS : int32_t {
#else
typedef enum RPM_STATUS {
#endif
    RPM_STATUS_SIGNED = 0,
    RPM_STATUS_NOT_SIGNED = 1,
    RPM_STATUS_INVALID_SIGNATURE = 2,
    RPM_STATUS_INVALID_HASH = 3,
    RPM_STATUS_INVALID_STRUCTURE = 4,
    RPM_STATUS_ERROR = 5
#ifdef __cplusplus
};
#else
} RPM_STATUS;
#endif

typedef struct RPM_RESULT {
    RPM_STATUS status;
    /* NUL-terminated, allocated with malloc; the receiver releases it with free. */
    char* message;
} RPM_RESULT;

/* Which packages and keys a verification accepts. The legacy policy takes RSA signatures over
 * SHA-1 and a header+payload signature; the modern one also takes what current tools make by
 * default (SHA-2 and Ed25519 signatures, header-only signatures with the payload digest, key files
 * of several keys and subkeys); the strict one is the modern one with RFC 9580's cut-offs in every
 * package (no SHA-1 signature made since 2013-02-01, no RSA key under 2048 bits). A 32-bit code
 * like RPM_STATUS. */
#ifdef __cplusplus
enum RPM_POLICY : int32_t {
#else
typedef enum RPM_POLICY {
#endif
    RPM_POLICY_LEGACY = 0,
    RPM_POLICY_MODERN = 1,
    RPM_POLICY_STRICT = 2
#ifdef __cplusplus
};
#else
} RPM_POLICY;
#endif

/* Verifies the package at packagePath with the key file at keyPath under the legacy policy. Never
 * fails otherwise than through its result. */
__attribute__((visibility("default"))) RPM_RESULT rpm_verify(const char* packagePath, const char* keyPath);

/* The same under the given policy; rpm_verify(p, k) is rpm_verify_policy(p, k, RPM_POLICY_LEGACY).
 * Another policy value gets status 5. The messages have the same forms under both policies. */
__attribute__((visibility("default"))) RPM_RESULT rpm_verify_policy(const char* packagePath, const char* keyPath,
                                                                    RPM_POLICY policy);

#ifdef __cplusplus
}
#endif

#endif
