/*
 * Builds an EC root certificate and a loopback server certificate signed by it, both held in
 * memory as OpenSSL objects, with the root also kept as PEM and as a Qt certificate. The
 * singleton's constructor runs the whole chain in order, because the server certificate needs the
 * root's finished name, key and extensions. Each certificate passes through a signing loop that
 * repeats until the signature has full width. A failed check throws instead of leaving a half-made
 * authority.
 */
#include "support/testca.h"

#include <QCoreApplication>
#include <QDateTime>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace torrelin::test {

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test CA: ") + what);
    }
}

EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key generation failed");
    return key;
}

// The context carries issuer and subject because values such as "hash" and "keyid" are computed
// from those certificates, not read from the text. X509_add_ext stores a copy, so the extension
// made here is freed.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "bad extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null `issuer` makes a self-signed root; otherwise the result is a server certificate signed
// with `issuerKey`. The caller owns what is returned.
X509* newCert(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey) {
    X509* cert = X509_new();
    check(cert != nullptr, "X509_new failed");
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // A day back covers clock skew between the generator and the TLS stack.
    X509_gmtime_adj(X509_getm_notBefore(cert), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Torrelin tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : cert;
    // For a root the signer is the certificate itself, so its subject must be complete before it
    // is copied as issuer.
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    if (issuer == nullptr) {
        addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
        // Hashes the public key set above; the server certificate's "keyid" later copies this
        // identifier from the root.
        addExtension(cert, cert, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
        addExtension(cert, issuer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
        addExtension(cert, issuer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers every field and extension set before it.
    signFullWidth(cert, issuerKey ? issuerKey : key);
    return cert;
}

QByteArray toPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copies the bytes, since `data` points into memory that BIO_free releases.
    QByteArray pem(data, static_cast<qsizetype>(size));
    BIO_free(bio);
    return pem;
}

} // namespace

bool fullWidthSignature(const X509* cert, const EVP_PKEY* signer) {
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    const unsigned char* der = signature->data;
    ECDSA_SIG* halves = d2i_ECDSA_SIG(nullptr, &der, signature->length);
    check(halves != nullptr, "the signature is not ECDSA");
    // Rounds bits up to bytes: P-256 gives (256 + 7) / 8 = 32. BN_num_bytes leaves out leading
    // zero bytes, so a half below 2^248 counts as 31 or fewer and fails the comparison.
    const int width = (EVP_PKEY_get_bits(signer) + 7) / 8;
    const bool full =
        BN_num_bytes(ECDSA_SIG_get0_r(halves)) == width && BN_num_bytes(ECDSA_SIG_get0_s(halves)) == width;
    ECDSA_SIG_free(halves);
    return full;
}

void signFullWidth(X509* cert, EVP_PKEY* signer) {
    // Each signing draws a new nonce, so a short half comes again only by the same chance.
    do {
        check(X509_sign(cert, signer, EVP_sha256()) > 0, "signing failed");
    } while (!fullWidthSignature(cert, signer));
}

TestCa::TestCa() {
    _caKey = newKey();
    // Named for this process: where the CA joins a store shared by every test process
    // (support/testos_win.cpp), two of the same name would stand for each other.
    const QByteArray caName = "Torrelin test CA " + QByteArray::number(QCoreApplication::applicationPid()) +
                              '-' + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    _caX509 = newCert(_caKey, caName.constData(), 1, nullptr, nullptr);
    _serverKey = newKey();
    _serverX509 = newCert(_serverKey, "localhost", 2, _caX509, _caKey);
    _caPem = toPem(_caX509);
    _caCert = QSslCertificate(_caPem, QSsl::Pem);
    check(!_caCert.isNull(), "Qt cannot read the CA");
    trustForSystemTls(_caCert);
}

TestCa::~TestCa() {
    X509_free(_serverX509);
    EVP_PKEY_free(_serverKey);
    X509_free(_caX509);
    EVP_PKEY_free(_caKey);
}

const TestCa& TestCa::instance() {
    // Built on the first call and shared afterwards; initialisation of a local static is
    // thread-safe.
    static const TestCa ca;
    return ca;
}

} // namespace torrelin::test
