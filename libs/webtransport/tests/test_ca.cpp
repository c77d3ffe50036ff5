#include "test_ca.hpp"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <stdexcept>

namespace webtransport::testing {

namespace {

void check(int rv, const char* what) {
    if (rv < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rv));
}

std::string export_cert(gnutls_x509_crt_t cert) {
    gnutls_datum_t out{};
    check(gnutls_x509_crt_export2(cert, GNUTLS_X509_FMT_PEM, &out), "export certificate");
    std::string pem(reinterpret_cast<char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}

std::string export_key(gnutls_x509_privkey_t key) {
    gnutls_datum_t out{};
    check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &out), "export key");
    std::string pem(reinterpret_cast<char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}

gnutls_x509_privkey_t new_key() {
    gnutls_x509_privkey_t key;
    check(gnutls_x509_privkey_init(&key), "key init");
    check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                       GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
          "key generate");
    return key;
}

gnutls_x509_crt_t new_cert(gnutls_x509_privkey_t key, const std::string& common_name,
                           unsigned serial) {
    gnutls_x509_crt_t cert;
    check(gnutls_x509_crt_init(&cert), "certificate init");
    check(gnutls_x509_crt_set_version(cert, 3), "version");
    check(gnutls_x509_crt_set_key(cert, key), "set key");
    check(gnutls_x509_crt_set_dn_by_oid(cert, GNUTLS_OID_X520_COMMON_NAME, 0, common_name.data(),
                                        common_name.size()),
          "subject");
    unsigned char serial_bytes[4] = {
        static_cast<unsigned char>(serial >> 24), static_cast<unsigned char>(serial >> 16),
        static_cast<unsigned char>(serial >> 8), static_cast<unsigned char>(serial)};
    check(gnutls_x509_crt_set_serial(cert, serial_bytes, sizeof(serial_bytes)), "serial");
    time_t now = time(nullptr);
    check(gnutls_x509_crt_set_activation_time(cert, now - 3600), "activation");
    check(gnutls_x509_crt_set_expiration_time(cert, now + 86400), "expiration");
    return cert;
}

}  // namespace

TestCa::TestCa(const std::string& name) {
    auto key = new_key();
    auto cert = new_cert(key, name, 1);
    check(gnutls_x509_crt_set_basic_constraints(cert, 1, -1), "constraints");
    check(gnutls_x509_crt_set_key_usage(cert, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN),
          "usage");
    check(gnutls_x509_crt_sign2(cert, cert, key, GNUTLS_DIG_SHA256, 0), "self-sign");
    key_ = key;
    cert_ = cert;
    ca_ = {export_cert(cert), export_key(key)};
}

TestCa::~TestCa() {
    gnutls_x509_crt_deinit(static_cast<gnutls_x509_crt_t>(cert_));
    gnutls_x509_privkey_deinit(static_cast<gnutls_x509_privkey_t>(key_));
}

Certificate TestCa::issue(const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses) const {
    static unsigned serial = 100;
    auto key = new_key();
    auto cert = new_cert(key, dns_names.empty() ? "relay" : dns_names.front(), ++serial);
    check(gnutls_x509_crt_set_basic_constraints(cert, 0, -1), "constraints");
    check(gnutls_x509_crt_set_key_usage(cert, GNUTLS_KEY_DIGITAL_SIGNATURE), "usage");
    check(gnutls_x509_crt_set_key_purpose_oid(cert, GNUTLS_KP_TLS_WWW_SERVER, 0), "purpose");
    for (auto& name : dns_names) {
        check(gnutls_x509_crt_set_subject_alt_name(cert, GNUTLS_SAN_DNSNAME, name.data(),
                                                   name.size(), GNUTLS_FSAN_APPEND),
              "DNS name");
    }
    for (auto& ip : ip_addresses) {
        unsigned char raw[16];
        size_t length = 4;
        if (inet_pton(AF_INET, ip.c_str(), raw) != 1) {
            length = 16;
            if (inet_pton(AF_INET6, ip.c_str(), raw) != 1) throw std::runtime_error("bad IP " + ip);
        }
        check(gnutls_x509_crt_set_subject_alt_name(cert, GNUTLS_SAN_IPADDRESS, raw, length,
                                                   GNUTLS_FSAN_APPEND),
              "IP address");
    }
    check(gnutls_x509_crt_sign2(cert, static_cast<gnutls_x509_crt_t>(cert_),
                                static_cast<gnutls_x509_privkey_t>(key_), GNUTLS_DIG_SHA256, 0),
          "sign");
    Certificate out{export_cert(cert), export_key(key)};
    gnutls_x509_crt_deinit(cert);
    gnutls_x509_privkey_deinit(key);
    return out;
}

}  // namespace webtransport::testing
