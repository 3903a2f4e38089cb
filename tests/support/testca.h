#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace torrelin::test {

// A throw-away certificate authority made when a test process first asks for it, and one
// server certificate it signed for 127.0.0.1, ::1 and localhost. Nothing is kept on disk, so
// no key ever lands in the repository and nothing expires between runs.
class TestCa {
public:
    static const TestCa& instance();

    // What clients add to their trusted roots.
    QSslCertificate caCertificate() const { return _caCert; }
    QList<QSslCertificate> trusted() const { return {_caCert}; }
    QByteArray caPem() const { return _caPem; }

    // For the TLS servers; owned here for the life of the process.
    X509* serverCert() const { return _serverX509; }
    EVP_PKEY* serverKey() const { return _serverKey; }

    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

private:
    TestCa();
    ~TestCa();

    EVP_PKEY* _caKey = nullptr;
    X509* _caX509 = nullptr;
    EVP_PKEY* _serverKey = nullptr;
    X509* _serverX509 = nullptr;
    QByteArray _caPem;
    QSslCertificate _caCert;
};

// Signs `cert` with the EC key `signer` (SHA-256), again until both halves of the signature, r
// and s, are as wide as the curve. Wine's chain engine, which Qt's Schannel backend asks there,
// joins the two halves unpadded, so it rejects a sound signature with a half one byte short,
// about one signature in 128; a certificate authority made per process then failed every TLS
// check of that process.
void signFullWidth(X509* cert, EVP_PKEY* signer);
// Whether both halves of `cert`'s ECDSA signature are as wide as `signer`'s curve.
bool fullWidthSignature(const X509* cert, const EVP_PKEY* signer);

// Where the TLS backend verifies against the system's stores only (Schannel), `ca` is added to
// this user's trusted roots; elsewhere clients take it as an added root and nothing is done.
// Defined with the process table (support/testos_*.cpp).
void trustForSystemTls(const QSslCertificate& ca);

} // namespace torrelin::test
