#pragma once
// Certificates made at test time: a throwaway CA and server certificates it signs. Nothing
// here is ever written to the tree; each test run has its own keys.

#include <string>
#include <vector>

namespace webtransport::testing {

struct Certificate {
    std::string cert_pem;
    std::string key_pem;
};

class TestCa {
  public:
    explicit TestCa(const std::string& name = "Vorn Test CA");
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& cert_pem() const { return ca_.cert_pem; }
    // A server certificate for the given DNS names and IP addresses (text form).
    Certificate issue(const std::vector<std::string>& dns_names,
                      const std::vector<std::string>& ip_addresses) const;

  private:
    Certificate ca_;
    void* key_ = nullptr;   // gnutls_x509_privkey_t
    void* cert_ = nullptr;  // gnutls_x509_crt_t
};

}  // namespace webtransport::testing
