/*
 * Builds a throwaway set of test certificates by running the openssl command inside a fresh
 * temporary folder, and deletes the folder again in the destructor. The constructor first makes
 * both self-signed authorities and then the signed certificates, because each signing step reads
 * the authority's .pem and .key files from that folder. Every openssl call goes through Run. Run
 * sends the command's output to a log file and throws that text when the command fails.
 */
#include "test_certificates.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumbrelle::test {

namespace {

// P-256 keys: made in milliseconds, where RSA keys take a visible while.
constexpr const char* kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";

}  // namespace

TestCertificates::TestCertificates() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and not empty; otherwise the folder goes under /tmp.
    std::string pattern = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : "/tmp");
    pattern += "/lumbrelle-certs-XXXXXX";
    // mkdtemp overwrites the six X's in place, so the buffer of pattern then holds the name of the
    // folder it created.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a folder for certificates: " +
                                 std::string(std::strerror(errno)));
    }
    folder_ = pattern;
    const std::string loopback = "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1";
    MakeAuthority("ca", "/CN=Lumbrelle Test CA");
    MakeAuthority("other-ca", "/CN=Unrelated Test CA");
    // The last argument is the validity in days, which is handed to openssl's -days option.
    MakeSigned("server", "ca", "/CN=localhost", loopback, 30);
    // A negative validity puts notAfter before now: expired since issue.
    MakeSigned("expired", "ca", "/CN=localhost", loopback, -1);
    // None of these names is localhost or a loopback address, so a client checking for localhost
    // rejects this certificate even though a trusted authority signed it.
    MakeSigned("wrong-name", "ca", "/CN=elsewhere.invalid",
               "subjectAltName=DNS:elsewhere.invalid,IP:192.0.2.1", 30);
    MakeSigned("client", "ca", "/CN=lumbrelle-test-client", "extendedKeyUsage=clientAuth", 30);
    MakeSigned("other-server", "other-ca", "/CN=localhost", loopback, 30);
    MakeSigned("other-client", "other-ca", "/CN=unrelated-client", "extendedKeyUsage=clientAuth",
               30);
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void TestCertificates::Run(const std::string& arguments) const {
    const std::string log = folder_ + "/openssl.log";
    // The cd lets relative names such as ca.pem resolve inside the folder. Each call overwrites
    // the log with both output streams, so on failure the log holds only the failing command's
    // text.
    const std::string command =
        "cd '" + folder_ + "' && openssl " + arguments + " >'" + log + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::ifstream in(log);
        std::ostringstream out;
        out << in.rdbuf();
        throw std::runtime_error("openssl " + arguments + " failed:\n" + out.str());
    }
}

void TestCertificates::MakeAuthority(const std::string& name, const std::string& subject) const {
    // -x509 makes the request self-signed, and -nodes (from kNewKey) leaves the key unencrypted so
    // later signing needs no passphrase.
    Run("req -x509 " + std::string(kNewKey) + " -keyout " + name + ".key -out " + name +
        ".pem -days 30 -subj '" + subject + "'");
}

void TestCertificates::MakeSigned(const std::string& name, const std::string& authority,
                                  const std::string& subject, const std::string& extensions,
                                  int days) const {
    Run("req " + std::string(kNewKey) + " -keyout " + name + ".key -out " + name + ".csr -subj '" +
        subject + "'");
    // The extension lines go to a per-certificate file for -extfile. -CAcreateserial creates the
    // authority's serial file on first use and reuses it for later certificates.
    std::ofstream(folder_ + "/" + name + ".ext") << extensions << "\n";
    Run("x509 -req -in " + name + ".csr -CA " + authority + ".pem -CAkey " + authority +
        ".key -CAcreateserial -out " + name + ".pem -days " + std::to_string(days) + " -extfile " +
        name + ".ext");
}

}  // namespace lumbrelle::test
