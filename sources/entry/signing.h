#ifndef SIGNING_SIGNING_H
#define SIGNING_SIGNING_H
/* libsigning: verification of RPM packages against an OpenPGP public key file, with what the
 * command line signing-host tells about each verdict. Link with `pkg-config --libs signing`.
 *
 * Results are opaque handles read through functions, so that a later version can add to them
 * without breaking programs built against this one. Every function may be called from several
 * threads at once; a handle is immutable once returned and may be read from any thread. Text
 * returned by an accessor lives as long as its handle. No function raises or aborts: a NULL
 * handle (only when memory runs out) reads as an error through every accessor. */

#include <stddef.h>

#include "rpmutil.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIGNING_API __attribute__((visibility("default")))

/* The version of this header; signing_version() gives that of the library loaded. Functions are
 * only ever added within a major version. */
#define SIGNING_VERSION_MAJOR 1
#define SIGNING_VERSION_MINOR 0

/* "1.0": the library's version. */
SIGNING_API const char* signing_version(void);

/* 1 when the library verifies signatures of the post-quantum algorithms (ML-DSA, SLH-DSA), else 0. */
SIGNING_API int signing_verifies_post_quantum(void);

/* The policies by name, from index 0 until NULL: "legacy" (the policy of rpm_verify), "modern",
 * "strict". */
SIGNING_API const char* signing_policy_name(size_t index);

/* "signed", "not_signed", "invalid_signature", "invalid_hash", "invalid_structure", "error" for
 * the statuses 0 to 5; "unknown" for any other. */
SIGNING_API const char* signing_status_name(int status);

/* The verdict on one package, and why. */
typedef struct signing_result signing_result;

/* Verifies the package at package_path with the key file at key_path under the named policy (NULL
 * for "legacy"; see signing_policy_name). The status and message are those of rpm_verify_policy; a policy name that is not
 * known gives status 5. NULL only when memory runs out. */
SIGNING_API signing_result* signing_verify(const char* package_path, const char* key_path, const char* policy);
SIGNING_API void signing_result_free(signing_result* result);

/* An RPM_STATUS value (0 to 5), and its name as signing_status_name gives it. */
SIGNING_API int signing_result_status(const signing_result* result);
SIGNING_API const char* signing_result_status_name(const signing_result* result);
/* The message of rpm_verify_policy: "PATH is signed.", "PATH has invalid hash.", ... */
SIGNING_API const char* signing_result_message(const signing_result* result);
/* Why the package got its status, in words a packager can act on. */
SIGNING_API const char* signing_result_reason(const signing_result* result);
/* "0x" and 16 hexadecimal digits: the key ID that the package's signatures name; "" for none. */
SIGNING_API const char* signing_result_signer_key_id(const signing_result* result);
/* The name of the policy the package was verified under. */
SIGNING_API const char* signing_result_policy(const signing_result* result);
/* The key IDs of the key file that the policy trusts, from index 0 to count - 1; NULL past them. */
SIGNING_API size_t signing_result_trusted_key_count(const signing_result* result);
SIGNING_API const char* signing_result_trusted_key_id(const signing_result* result, size_t index);

/* A key file's check on its own: whether the policy can verify with it, and if not why. */
typedef struct signing_key_check signing_key_check;

/* Reads the key file at key_path as the named policy (NULL for "legacy") would. NULL only when
 * memory runs out. */
SIGNING_API signing_key_check* signing_check_key(const char* key_path, const char* policy);
SIGNING_API void signing_key_check_free(signing_key_check* check);

/* 1 when the policy can verify signatures with the key file, else 0. */
SIGNING_API int signing_key_check_usable(const signing_key_check* check);
/* What keeps the policy from using the file, with its fixes; "" when it is usable. */
SIGNING_API const char* signing_key_check_problem(const signing_key_check* check);
SIGNING_API const char* signing_key_check_policy(const signing_key_check* check);
SIGNING_API size_t signing_key_check_key_count(const signing_key_check* check);
SIGNING_API const char* signing_key_check_key_id(const signing_key_check* check, size_t index);

#ifdef __cplusplus
}
#endif

#endif
