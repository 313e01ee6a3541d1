#pragma once
// An Ed25519 public key that checks EdDSA signatures (see EdDsaCsp).

#include "crypto/EdDsaCsp.h"

using Ed25519Csp = EdDsaCurveCsp<EVP_PKEY_ED25519, 32, 64>;
