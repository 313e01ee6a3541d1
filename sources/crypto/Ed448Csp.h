#pragma once
// An Ed448 public key that checks EdDSA signatures (see EdDsaCsp).

#include "crypto/EdDsaCsp.h"

using Ed448Csp = EdDsaCurveCsp<EVP_PKEY_ED448, 57, 114>;
