// A throw-away key and self-signed certificate for 127.0.0.1, made at run time with OpenSSL, for
// a local TLS server that no client should trust.
#pragma once

#include "tests/support/LocalHttpServer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace vellum::test_support {

namespace detail {

inline std::string DrainBio(BIO* bio)
{
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes are copied out by length before
    // the caller frees the BIO.
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(n));
}

} // namespace detail

inline TlsIdentity MakeSelfSignedIdentity()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!key || !cert) throw std::runtime_error("cannot make a test key");
    // Versions count from zero: 2 means X.509 v3, the first that may carry extensions such as the
    // one added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Offsets are in seconds from now: starting an hour back tolerates a small clock difference,
    // and the whole window is 25 hours.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Issuer equal to subject, with the signature made by the certificate's own key, is what makes
    // it self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // Clients that check an IP address look for it among the alternative names, as an IP entry
    // rather than a DNS one.
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
        // The certificate takes a copy, so the extension is still freed here.
        X509_add_ext(cert.get(), san, -1);
        X509_EXTENSION_free(san);
    }
    // The signature covers the fields set above, so any new field must be set before this step.
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throw std::runtime_error("cannot sign a test certificate");

    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), &BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()), &BIO_free);
    // No cipher is given, so the key's PEM is unencrypted and loads without a passphrase.
    PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_bio_X509(certBio.get(), cert.get());
    return TlsIdentity{detail::DrainBio(keyBio.get()), detail::DrainBio(certBio.get())};
}

} // namespace vellum::test_support
