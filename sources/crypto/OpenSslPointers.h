/*
 * Pairs each OpenSSL object with its own free function, so that an early return in a key provider
 * releases whatever was made so far. A null result can be wrapped at once, as unique_ptr skips the
 * deleter for it.
 */
#pragma once
// Owning pointers for the OpenSSL objects that the key providers make and drop.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

struct BignumDeleter {
    void operator()(BIGNUM* number) const noexcept { BN_free(number); }
};
struct ParamBuilderDeleter {
    void operator()(OSSL_PARAM_BLD* builder) const noexcept { OSSL_PARAM_BLD_free(builder); }
};
// Only for arrays that OSSL_PARAM_BLD_to_param allocated; an OSSL_PARAM array on the stack must
// not be given to it.
struct ParamsDeleter {
    void operator()(OSSL_PARAM* params) const noexcept { OSSL_PARAM_free(params); }
};
struct PkeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using BignumPtr = std::unique_ptr<BIGNUM, BignumDeleter>;
using ParamBuilderPtr = std::unique_ptr<OSSL_PARAM_BLD, ParamBuilderDeleter>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, ParamsDeleter>;
using PkeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter>;
using MdContextPtr = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;
