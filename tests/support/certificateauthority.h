#pragma once
// A throw-away certificate authority made at test time: a fresh EC P-256 key
// and a self-signed CA certificate, which issues server certificates for
// chosen host names (IP addresses and DNS names). Everything is written as
// PEM files, so that servers load them and clients trust the CA file.
//
// All operations throw std::runtime_error when OpenSSL or the file system
// fails.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvo::test {

class CertificateAuthority {
  public:
    explicit CertificateAuthority(const std::string& commonName = "Kelvo Test CA");
    ~CertificateAuthority();

    CertificateAuthority(CertificateAuthority&&) noexcept;
    CertificateAuthority& operator=(CertificateAuthority&&) noexcept;
    CertificateAuthority(const CertificateAuthority&) = delete;
    CertificateAuthority& operator=(const CertificateAuthority&) = delete;

    // Writes the CA certificate (what clients trust).
    void writeCertificate(const std::string& pemPath) const;

    // Issues a server certificate for hostNames (each an IPv4/IPv6 address or
    // a DNS name; the first is also the common name) and writes it and its
    // new private key. validDays may be negative for an expired certificate.
    void issueServerCertificate(const std::vector<std::string>& hostNames,
                                const std::string& certPemPath, const std::string& keyPemPath,
                                int validDays = 30) const;

  private:
    struct KeyFree {
        void operator()(EVP_PKEY* key) const noexcept;
    };
    struct CertFree {
        void operator()(X509* cert) const noexcept;
    };
    std::unique_ptr<EVP_PKEY, KeyFree> m_key;
    std::unique_ptr<X509, CertFree> m_cert;
};

}  // namespace kelvo::test
