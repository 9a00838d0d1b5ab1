/*
 * Builds a throw-away certificate authority with OpenSSL. The constructor makes a fresh P-256 key
 * and a self-signed CA certificate valid for 30 days, and keeps both. issueServerCertificate then
 * makes a new key and a certificate signed by the CA key, and writes both as PEM. The shared
 * helpers create keys, fill in the fields common to every certificate (version, random serial,
 * validity, subject), add X.509v3 extensions and write PEM files. Every failure throws
 * std::runtime_error through fail, which appends the OpenSSL error texts that are queued.
 */
#include "tests/support/certificateauthority.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace kelvo::test {
namespace {

// Drains OpenSSL's error queue into the message: the first entry is prefixed with ": " and later
// ones with "; ", giving for example "certificate: subject name: e1; e2". Draining also keeps old
// errors out of a later failure's message.
[[noreturn]] void fail(const std::string& what) {
    std::string detail;
    while (unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        detail += std::string(detail.empty() ? ": " : "; ") + text;
    }
    throw std::runtime_error("certificate: " + what + detail);
}

// Deleters, so that extensions, serial numbers and files are released on every path, including
// when fail throws mid-way.
struct ExtensionFree {
    void operator()(X509_EXTENSION* extension) const noexcept { X509_EXTENSION_free(extension); }
};
struct BignumFree {
    void operator()(BIGNUM* number) const noexcept { BN_free(number); }
};
struct FileClose {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> newKey() {
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) fail("EC key generation failed");
    return key;
}

// Builds an unsigned certificate carrying its key, serial, validity and subject; the caller sets
// the issuer, extensions and signature. Version value 2 means X.509 v3, which the extensions need.
std::unique_ptr<X509, void (*)(X509*)> newCertificate(EVP_PKEY* publicKey,
                                                      const std::string& commonName,
                                                      int validDays) {
    std::unique_ptr<X509, void (*)(X509*)> cert(X509_new(), X509_free);
    if (!cert) fail("X509_new failed");
    if (X509_set_version(cert.get(), 2) != 1) fail("X509_set_version failed");

    // A random positive 64-bit serial, so that certificates of different
    // test runs never look alike to a client's session cache.
    std::unique_ptr<BIGNUM, BignumFree> serial(BN_new());
    // 63 random bits with no forced top bit give a value in [0, 2^63), so the serial always fits a
    // signed 64-bit integer.
    if (!serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
        fail("serial number");
    }
    const long day = 24L * 60 * 60;
    // A certificate that is still valid starts one hour in the past, to allow for clock skew. With
    // validDays = 30, notAfter is now + 2,592,000 s.
    if (validDays >= 0) {
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60L * 60);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), validDays * day);
    } else {
        // A negative validDays gives a one-day window that has already passed. For example, -2
        // gives notBefore = now - 3 days and notAfter = now - 2 days, so the certificate is
        // expired but otherwise well formed.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), (validDays - 1) * day);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), validDays * day);
    }
    if (X509_set_pubkey(cert.get(), publicKey) != 1) fail("X509_set_pubkey failed");
    X509_NAME* name = X509_get_subject_name(cert.get());
    // A length of -1 means the text is NUL-terminated, and position -1 appends, so O comes before
    // CN in the subject.
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Kelvo tests"), -1, -1,
                                   0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0) != 1) {
        fail("subject name");
    }
    return cert;
}

// Parses an extension in OpenSSL's config-string syntax without a config database. The issuer is
// what "keyid:always" reads its key identifier from, and the subject is what "hash" hashes.
// X509_add_ext adds a copy, so the local extension is freed afterwards.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    if (!extension || X509_add_ext(cert, extension.get(), -1) != 1) {
        fail("extension " + std::string(OBJ_nid2sn(nid)) + "=" + value);
    }
}

bool isIpAddress(const std::string& host) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::unique_ptr<std::FILE, FileClose> openForWriting(const std::string& path) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
    if (!file) throw std::runtime_error("certificate: cannot write " + path);
    return file;
}

void writeCertificatePem(X509* cert, const std::string& path) {
    auto file = openForWriting(path);
    if (PEM_write_X509(file.get(), cert) != 1) fail("cannot write " + path);
    // Releasing before fclose stops the deleter from closing the file a second time. It also lets
    // a failed close, such as a failed final flush, be reported.
    if (std::fclose(file.release()) != 0) throw std::runtime_error("certificate: " + path);
}

}  // namespace

void CertificateAuthority::KeyFree::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
void CertificateAuthority::CertFree::operator()(X509* cert) const noexcept { X509_free(cert); }

// The key and certificate stay in local owners until signing succeeds, so a throw frees them.
// Setting the issuer to the certificate's own subject, together with signing by its own key, makes
// it self-signed.
CertificateAuthority::CertificateAuthority(const std::string& commonName) {
    auto key = newKey();
    auto cert = newCertificate(key.get(), commonName, 30);
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1) {
        fail("issuer name");
    }
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("signing the CA");
    // Moves ownership from the function-pointer deleters to the member deleter types.
    m_key.reset(key.release());
    m_cert.reset(cert.release());
}

CertificateAuthority::~CertificateAuthority() = default;
// Moving transfers both owned pointers and leaves the source's key and certificate empty.
CertificateAuthority::CertificateAuthority(CertificateAuthority&&) noexcept = default;
CertificateAuthority& CertificateAuthority::operator=(CertificateAuthority&&) noexcept = default;

void CertificateAuthority::writeCertificate(const std::string& pemPath) const {
    writeCertificatePem(m_cert.get(), pemPath);
}

void CertificateAuthority::issueServerCertificate(const std::vector<std::string>& hostNames,
                                                  const std::string& certPemPath,
                                                  const std::string& keyPemPath,
                                                  int validDays) const {
    // Checked before any key is made, since the first host name becomes the common name.
    if (hostNames.empty()) throw std::runtime_error("certificate: no host names");
    auto key = newKey();
    auto cert = newCertificate(key.get(), hostNames.front(), validDays);
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(m_cert.get())) != 1) {
        fail("issuer name");
    }
    std::string alternativeNames;
    for (const auto& host : hostNames) {
        if (!alternativeNames.empty()) alternativeNames += ",";
        alternativeNames += (isIpAddress(host) ? "IP:" : "DNS:") + host;
    }
    // The CA certificate is passed as issuer so that the authority key identifier copies the CA's
    // subject key identifier. The signature comes from m_key, so the chain verifies against the CA
    // file.
    addExtension(cert.get(), m_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), m_cert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), m_cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), m_cert.get(), NID_subject_alt_name, alternativeNames);
    addExtension(cert.get(), m_cert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), m_cert.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(cert.get(), m_key.get(), EVP_sha256()) == 0) fail("signing a server certificate");

    writeCertificatePem(cert.get(), certPemPath);
    auto file = openForWriting(keyPemPath);
    // The key is written without a cipher or passphrase, so servers load it directly.
    if (PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("cannot write " + keyPemPath);
    }
    if (std::fclose(file.release()) != 0) throw std::runtime_error("certificate: " + keyPemPath);
}

}  // namespace kelvo::test
