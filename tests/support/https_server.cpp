/*
 * Runs a TLS server on a free loopback port that answers GET and POST from a table keyed by method
 * and path, and keeps a copy of each request. All servers in the process share one certificate,
 * made on first use; clients verify it with the file named by test_ca_file(). Handlers run on the
 * server's threads while the test scripts answers and reads requests, so lock_ guards both routes_
 * and requests_.
 */
#include "support/https_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "support/http_serving.h"

namespace qb::test {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("https server: ") + what);
}

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "certificate extension");
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A self-signed certificate for 127.0.0.1, its own authority, valid for a day.
struct TestCertificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string caFile;

  TestCertificate() {
    key = EVP_EC_gen("P-256");
    check(key != nullptr, "key");
    cert = X509_new();
    check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(::getpid()));
    // Starting an hour back tolerates a clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
    // Clients that connect by IP address match it against this entry.
    add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
    // The signature covers everything set above, so any later change to those fields would
    // invalidate it.
    check(X509_sign(cert, key, EVP_sha256()) > 0, "signature");

    char folder[] = "/tmp/qb-https-XXXXXX";
    check(::mkdtemp(folder) != nullptr, "temp folder");
    caFile = std::string(folder) + "/ca.pem";
    FILE* out = std::fopen(caFile.c_str(), "w");
    check(out != nullptr, "CA file");
    const bool written = PEM_write_X509(out, cert) == 1;
    // fclose comes first so that the file is closed even after a failed write, and a failed flush
    // counts as an error too.
    check(std::fclose(out) == 0 && written, "CA file");
  }

  ~TestCertificate() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(std::filesystem::path(caFile).parent_path(), ignored);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

const TestCertificate& certificate() {
  // Initialisation of a local static is thread-safe, and is tried again on the next call if the
  // constructor throws.
  static const TestCertificate made;
  return made;
}

std::string lower(std::string text) {
  // Taking unsigned char matters: tolower is undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

const std::string& test_ca_file() { return certificate().caFile; }

HttpsServer::HttpsServer() {
  const TestCertificate& made = certificate();
  auto server = std::make_unique<httplib::SSLServer>(made.cert, made.key);
  check(server->is_valid(), "TLS set-up");
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.path, request.target, {}, request.body};
    for (const auto& [name, value] : request.headers) recorded.headers.emplace(lower(name), value);
    FakeResponse scripted(404, R"({"message":"not scripted"})");
    {
      std::lock_guard guard(lock_);
      // Recorded before the lookup, so requests that get the 404 are kept as well.
      requests_.push_back(std::move(recorded));
      // The path excludes the query: a route for /a also answers /a?x=1, and the query is seen
      // only in the recorded target.
      auto it = routes_.find({request.method, request.path});
      if (it != routes_.end()) scripted = it->second;
    }
    response.status = scripted.status;
    for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
    response.set_content(scripted.body, scripted.contentType.c_str());
  };
  const char* any = ".*";
  server->Get(any, handle).Post(any, handle);
  // An idle kept-alive connection gives up its worker thread after about a second.
  server->set_keep_alive_timeout(1);
  port_ = server->bind_to_any_port("127.0.0.1");
  check(port_ > 0, "cannot bind 127.0.0.1");
  server_ = std::move(server);
  // Started last, since the handler captures this and may run from here on.
  thread_ = test::serve_in_background(*server_);
}

HttpsServer::~HttpsServer() {
  // Stopping ends the listen loop so that join can return; the members used by the handler are
  // destroyed only after that.
  server_->stop();
  thread_.join();
}

std::string HttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string HttpsServer::base() const { return origin() + API_PATH; }

void HttpsServer::answer(const std::string& method, const std::string& path,
                         FakeResponse response) {
  std::lock_guard guard(lock_);
  // Replaces an earlier answer for the same method and path, from the next lookup on.
  routes_[{method, path}] = std::move(response);
}

void HttpsServer::redirect(const std::string& method, const std::string& path, int status,
                           const std::string& location) {
  FakeResponse response(status, "", "text/plain");
  response.headers.emplace_back("Location", location);
  answer(method, path, std::move(response));
}

// Returns copies in the order recorded, whatever the method, so the result stays valid while the
// server goes on recording.
std::vector<RecordedRequest> HttpsServer::requests_to(const std::string& path) const {
  std::lock_guard guard(lock_);
  std::vector<RecordedRequest> matching;
  for (const RecordedRequest& request : requests_)
    if (request.path == path) matching.push_back(request);
  return matching;
}

}  // namespace qb::test
