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

/* Verifies the package at packagePath with the key file at keyPath. Never fails otherwise than
 * through its result. */
__attribute__((visibility("default"))) RPM_RESULT rpm_verify(const char* packagePath, const char* keyPath);

#ifdef __cplusplus
}
#endif

#endif
