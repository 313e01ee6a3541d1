#pragma once
// What the certificate store holds and hands out. Every certificate is a PgpCertificate; the store
// owns them as such, so a certificate is never released through this type.

class Certificate {
protected:
    Certificate() = default;
    ~Certificate() = default;
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
};
