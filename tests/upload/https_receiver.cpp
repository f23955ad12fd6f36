/*
 * Builds the TLS side of the test web service. A fresh P-256 key and a self-signed certificate are
 * made in memory, and the certificate is written as PEM for clients to trust. Both are then handed
 * to an httplib SSLServer, which THttpReceiver takes over with the "https" scheme. Any OpenSSL
 * step that fails throws std::runtime_error naming the step, so the constructor either completes
 * or throws.
 */
#include "https_receiver.h"

#include <cstdio>
#include <httplib.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace vestla::test {

namespace {

// The deleters let unique_ptr free OpenSSL objects on every path, including when Check throws
// partway through.
struct TFreeKey {
    void operator()(EVP_PKEY* Key) const { EVP_PKEY_free(Key); }
};
struct TFreeCertificate {
    void operator()(X509* Certificate) const { X509_free(Certificate); }
};
using PKey = std::unique_ptr<EVP_PKEY, TFreeKey>;
using PCertificate = std::unique_ptr<X509, TFreeCertificate>;

void Check(bool Done, const char* What) {
    if (!Done)
        throw std::runtime_error(std::string("test certificate: ") + What + " failed");
}

// A self-signed certificate for 127.0.0.1 and localhost, valid from an hour ago for a day.
PCertificate SelfSigned(EVP_PKEY* Key) {
    PCertificate Certificate(X509_new());
    Check(Certificate != nullptr, "X509_new");
    X509* Made = Certificate.get();
    // Version value 2 means X.509 version 3, which the extensions below require.
    Check(X509_set_version(Made, 2) == 1, "X509_set_version");
    unsigned char Serial[8];
    Check(RAND_bytes(Serial, sizeof Serial) == 1, "RAND_bytes");
    // Clearing the top bit keeps the random 64-bit serial positive, since DER integers are signed.
    Serial[0] &= 0x7F;
    BIGNUM* Number = BN_bin2bn(Serial, sizeof Serial, nullptr);
    Check(Number && BN_to_ASN1_INTEGER(Number, X509_get_serialNumber(Made)), "serial number");
    BN_free(Number);
    // Starting an hour back keeps the certificate valid for a client whose clock runs slightly
    // behind.
    Check(X509_gmtime_adj(X509_getm_notBefore(Made), -3600) != nullptr, "notBefore");
    Check(X509_gmtime_adj(X509_getm_notAfter(Made), 24 * 3600) != nullptr, "notAfter");
    Check(X509_set_pubkey(Made, Key) == 1, "X509_set_pubkey");
    X509_NAME* Name = X509_get_subject_name(Made);
    Check(X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                     0) == 1,
          "subject");
    // Issuer and subject are the same name, and the context below names this certificate as both
    // issuer and subject, so the "hash" key identifier is taken from its own key.
    Check(X509_set_issuer_name(Made, Name) == 1, "issuer");
    X509V3_CTX Context;
    X509V3_set_ctx_nodb(&Context);
    X509V3_set_ctx(&Context, Made, Made, nullptr, nullptr, 0);
    const std::pair<int, const char*> Extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_subject_key_identifier, "hash"},
        {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
    };
    for (const auto& [Id, Value] : Extensions) {
        X509_EXTENSION* Extension = X509V3_EXT_conf_nid(nullptr, &Context, Id, Value);
        Check(Extension != nullptr, Value);
        // The extension is freed before its result is checked, so a failed add does not leak it.
        const int Added = X509_add_ext(Made, Extension, -1);
        X509_EXTENSION_free(Extension);
        Check(Added == 1, "X509_add_ext");
    }
    Check(X509_sign(Made, Key, EVP_sha256()) > 0, "X509_sign");
    return Certificate;
}

void WritePem(X509* Certificate, const std::string& FileName) {
    std::FILE* File = std::fopen(FileName.c_str(), "w");
    Check(File != nullptr, "open the certificate file");
    const bool Written = PEM_write_X509(File, Certificate) == 1;
    // The file is closed before either result is checked, so a failed write does not leave it
    // open.
    Check(std::fclose(File) == 0 && Written, "write the certificate file");
}

} // namespace

THttpsReceiver::THttpsReceiver(const std::string& Folder)
    : FCertificateFile(Folder + "/test-service.pem") {
    const PKey Key(EVP_EC_gen("P-256"));
    Check(Key != nullptr, "EVP_EC_gen");
    const PCertificate Certificate = SelfSigned(Key.get());
    WritePem(Certificate.get(), FCertificateFile);
    // SSLServer takes its own references.
    auto Server = std::make_unique<httplib::SSLServer>(Certificate.get(), Key.get());
    // is_valid() is false when the server could not set up its TLS context from the key and
    // certificate.
    Check(Server->is_valid(), "the TLS server");
    FReceiver = std::make_unique<THttpReceiver>(std::move(Server), "https");
}

} // namespace vestla::test
