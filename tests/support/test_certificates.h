#pragma once

#include <string>

namespace lumbrelle::test {

/// A certificate and its key, as PEM files.
struct CertificatePair {
    std::string cert;
    std::string key;
};

/// Certificates made by the openssl command in a temporary folder, removed
/// again with the object: two unrelated authorities, and from the first a
/// server certificate for localhost, 127.0.0.1 and ::1, one that expired,
/// one for another name, and a client certificate. The second authority
/// signs a server certificate for localhost and a client certificate, for
/// "wrong CA" cases. Making them takes about a second; share one set per
/// test program. Throws std::runtime_error with openssl's output on failure.
class TestCertificates {
public:
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::string& Folder() const { return folder_; }
    std::string CaFile() const { return folder_ + "/ca.pem"; }
    std::string OtherCaFile() const { return folder_ + "/other-ca.pem"; }
    CertificatePair Server() const { return Pair("server"); }
    CertificatePair Expired() const { return Pair("expired"); }
    CertificatePair WrongName() const { return Pair("wrong-name"); }
    CertificatePair Client() const { return Pair("client"); }
    CertificatePair OtherCaServer() const { return Pair("other-server"); }
    CertificatePair OtherCaClient() const { return Pair("other-client"); }

private:
    CertificatePair Pair(const std::string& name) const {
        return {folder_ + "/" + name + ".pem", folder_ + "/" + name + ".key"};
    }
    void Run(const std::string& arguments) const;
    void MakeAuthority(const std::string& name, const std::string& subject) const;
    void MakeSigned(const std::string& name, const std::string& authority,
                    const std::string& subject, const std::string& extensions, int days) const;

    std::string folder_;
};

}  // namespace lumbrelle::test
