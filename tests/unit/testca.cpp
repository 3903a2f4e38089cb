// The tests' certificate authority signs so that every TLS stack the suites meet accepts it,
// Wine's chain engine too (it rejects a sound ECDSA signature with a half shorter than the curve).

#include "support/testca.h"
#include "support/testmain.h"

#include <openssl/x509.h>

namespace {

// The magnitudes' widths of r and s in a DER ECDSA signature (SEQUENCE of two INTEGERs), read
// by hand so the check does not lean on the code it checks.
QList<int> halfWidths(const X509* cert) {
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    const QByteArray der(reinterpret_cast<const char*>(signature->data), signature->length);
    QList<int> widths;
    int at = 2; // past the SEQUENCE's tag and one-byte length
    while (at + 2 <= der.size() && der[at] == 0x02) {
        const int length = static_cast<unsigned char>(der[at + 1]);
        int lead = 0;
        while (lead < length && der[at + 2 + lead] == 0) {
            ++lead;
        }
        widths << length - lead;
        at += 2 + length;
    }
    return widths;
}

} // namespace

class TestCaTest : public QObject {
    Q_OBJECT

private slots:
    // Plain signing gives a short half about once in 128 signatures, some eight in a thousand;
    // each signature also verifies.
    void signaturesAreFullWidth() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        QVERIFY(key);
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        X509_set_pubkey(cert, key);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        int shortOnes = 0;
        for (int i = 1; i <= 1000; ++i) {
            ASN1_INTEGER_set(X509_get_serialNumber(cert), i);
            torrelin::test::signFullWidth(cert, key);
            if (halfWidths(cert) != QList<int>{32, 32}) {
                ++shortOnes;
            }
            QCOMPARE(X509_verify(cert, key), 1);
        }
        X509_free(cert);
        EVP_PKEY_free(key);
        QCOMPARE(shortOnes, 0);
    }

    // The authority and its server certificate, as the suites' servers present them.
    void authorityAndServerCertificate() {
        const auto& ca = torrelin::test::TestCa::instance();
        const QByteArray caDer = ca.caCertificate().toDer();
        const auto* p = reinterpret_cast<const unsigned char*>(caDer.constData());
        X509* authority = d2i_X509(nullptr, &p, caDer.size());
        QVERIFY(authority);
        QCOMPARE(halfWidths(authority), (QList<int>{32, 32}));
        QCOMPARE(halfWidths(ca.serverCert()), (QList<int>{32, 32}));
        QCOMPARE(X509_verify(ca.serverCert(), X509_get0_pubkey(authority)), 1);
        X509_free(authority);
    }
};

TORRELIN_TEST_MAIN(TestCaTest)
#include "testca.moc"
