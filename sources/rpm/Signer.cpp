#include "rpm/Signer.h"

Signer::~Signer() {
    if (_OutputFile != nullptr) {
        // A destructor must not throw; a copy that cannot be removed is left behind.
        try {
            _OutputFile->Remove();
        } catch (const std::exception&) {
        }
    }
}
