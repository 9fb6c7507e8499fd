/*
 * Runs a local HTTP server that offers an update manifest and a package, and can spoil either one
 * in a chosen way. The setters and the /control route change modes, version, package and signature
 * under one mutex; handlers copy what they need under that mutex and send the answer after
 * releasing it. Broken, slow and endless bodies go through content providers, which httplib calls
 * repeatedly with a growing offset. The constructor registers the routes, binds the port and then
 * starts the thread; the destructor raises stopping_ first, so that waiting providers end and the
 * thread can be joined.
 */
#include "support/update_server.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/http_serving.h"

namespace qb::test {

namespace {

using namespace std::chrono_literals;

const std::pair<const char*, ManifestMode> kManifestModes[] = {
    {"ok", ManifestMode::Ok},         {"lower", ManifestMode::Lower},
    {"same", ManifestMode::Same},     {"notes401", ManifestMode::Notes401},
    {"500", ManifestMode::Status500}, {"404", ManifestMode::Status404},
    {"cutoff", ManifestMode::CutOff}, {"notjson", ManifestMode::NotJson},
    {"huge", ManifestMode::Huge}};
const std::pair<const char*, PackageMode> kPackageModes[] = {
    {"ok", PackageMode::Ok},         {"404", PackageMode::Status404},
    {"cutoff", PackageMode::CutOff}, {"nolength", PackageMode::NoLength},
    {"wrong", PackageMode::Wrong},   {"slow", PackageMode::Slow},
    {"stall", PackageMode::Stall},   {"drip", PackageMode::Drip}};

// Serves the first `send` bytes of body under a declared length of body.size().
void serve_declared(httplib::Response& res, std::shared_ptr<const std::string> body,
                    std::size_t send, const std::atomic<bool>& stopping, bool stall,
                    std::chrono::milliseconds pause, std::size_t pieces) {
  // The provider runs after the route handler has returned, so it shares ownership of the body.
  // The stopping flag is held by reference and must outlive the response.
  res.set_content_provider(
      body->size(), "application/octet-stream",
      [body, send, &stopping, stall, pause, pieces](std::size_t offset, std::size_t length,
                                                    httplib::DataSink& sink) {
        // Reached when send is less than the declared size, as with half a body: the client has
        // then been promised more bytes than it gets.
        if (offset >= send) {
          // Cut off: close the connection; stalled: keep it open and silent.
          while (stall && !stopping) std::this_thread::sleep_for(20ms);
          // Returning false makes httplib give up the response, which closes the connection before
          // the declared length is reached.
          return false;
        }
        // With 20 pieces, a 1000-byte body goes out 50 bytes at a time, and 19 pauses of 250 ms
        // make it last about 4.75 s. A body under 20 bytes would divide to 0 and never advance,
        // hence the minimum of 1.
        std::size_t piece = pieces > 1 ? std::max<std::size_t>(1, body->size() / pieces) : length;
        std::size_t n = std::min({length, send - offset, piece});
        if (pause.count() > 0 && offset > 0) std::this_thread::sleep_for(pause);
        return sink.write(body->data() + offset, n);
      });
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also writes
  // a closing NUL, hence the extra 1. For 5 bytes that is 4 * 2 + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  // The returned count leaves out the NUL, so this cuts it off: 9 becomes 8 in the example above.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Names must match exactly, including case. The comma expression assigns the mode and then returns
// true; without a match, out is left untouched.
bool UpdateServer::parse_manifest_mode(const std::string& text, ManifestMode& out) {
  for (auto& [name, mode] : kManifestModes)
    if (text == name) return out = mode, true;
  return false;
}

bool UpdateServer::parse_package_mode(const std::string& text, PackageMode& out) {
  for (auto& [name, mode] : kPackageModes)
    if (text == name) return out = mode, true;
  return false;
}

UpdateServer::UpdateServer(int port) : server_(std::make_unique<httplib::Server>()) {
  bytes_ = std::make_shared<const std::vector<std::uint8_t>>();
  // One request per connection, so a client has to connect again for the next one.
  server_->set_keep_alive_max_count(1);
  server_->Get("/requests", [this](const httplib::Request&, httplib::Response& res) {
    std::string out;
    // requests() takes the lock itself and returns a copy, so this handler must not hold lock_.
    // The list is filled by the manifest and package routes.
    for (const std::string& r : requests()) out += r + "\n";
    res.set_content(out, "text/plain");
  });
  server_->Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/pkg/Quillboard", 302);
  });
  server_->Get("/control", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> hold(lock_);
    // Each parse stands before "&& ok", so it runs even after an earlier failure. With
    // manifest=500&package=bogus the manifest mode changes, the package mode stays and the answer
    // is 400.
    bool ok = true;
    if (req.has_param("manifest"))
      ok = parse_manifest_mode(req.get_param_value("manifest"), manifest_) && ok;
    if (req.has_param("package"))
      ok = parse_package_mode(req.get_param_value("package"), package_) && ok;
    if (req.has_param("version")) version_ = req.get_param_value("version");
    res.status = ok ? 200 : 400;
    res.set_content(ok ? "ok\n" : "unknown mode\n", "text/plain");
  });
  server_->Get(R"(/.*latest\.json)", [this](const httplib::Request& req, httplib::Response& res) {
    ManifestMode mode;
    {
      // The lock must be released before manifest_body() is called, because that locks the same
      // non-recursive mutex again.
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back("GET " + req.path);
      mode = manifest_;
    }
    auto body = std::make_shared<const std::string>(manifest_body());
    switch (mode) {
      case ManifestMode::Status500:
        // The body is still a complete manifest, so the status alone tells the client to refuse
        // it.
        res.status = 500;
        res.set_content(*body, "application/json");
        return;
      case ManifestMode::Status404:
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      case ManifestMode::CutOff:
        serve_declared(res, body, body->size() / 2, stopping_, false, 0ms, 1);
        return;
      case ManifestMode::NotJson:
        res.set_content("<html><body>Service unavailable</body></html>", "text/html");
        return;
      case ManifestMode::Huge: {
        // 100 << 20 is 104857600 spaces. JSON allows leading whitespace, so the text would still
        // parse if read whole; its size is what sets it apart.
        auto huge = std::make_shared<std::string>(std::size_t{100} << 20, ' ');
        huge->append(*body);
        serve_declared(res, huge, huge->size(), stopping_, false, 0ms, 1);
        return;
      }
      default:
        res.set_content(*body, "application/json");
    }
  });
  server_->Get(
      R"(/pkg/Quillboard(\.msi)?)", [this](const httplib::Request& req, httplib::Response& res) {
        PackageMode mode;
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        {
          std::lock_guard<std::mutex> hold(lock_);
          requests_.push_back("GET " + req.path + " accept=" + req.get_header_value("Accept"));
          mode = package_;
          // Copies the pointer, not the bytes. set_package installs a new vector, so a download
          // already under way keeps the old one.
          bytes = bytes_;
        }
        // A private copy for this request, which the Wrong mode can alter without touching the
        // shared package.
        auto body = std::make_shared<std::string>(bytes->begin(), bytes->end());
        switch (mode) {
          case PackageMode::Status404:
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
          case PackageMode::CutOff:
            serve_declared(res, body, body->size() / 2, stopping_, false, 0ms, 1);
            return;
          case PackageMode::Stall:
            serve_declared(res, body, body->size() / 2, stopping_, true, 0ms, 1);
            return;
          case PackageMode::Slow:
            serve_declared(res, body, body->size(), stopping_, false, 250ms, 20);
            return;
          case PackageMode::Drip: {
            // Far too slow to finish and far too steady for the stall rule.
            auto endless = std::make_shared<std::string>(std::size_t{1} << 20, 'x');
            // Declares 1 MiB but sends 30 bytes per 200 ms, which would take nearly two hours.
            res.set_content_provider(
                endless->size(), "application/octet-stream",
                [endless, this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                  // Checked before every piece, so shutdown waits for about one pause at most.
                  if (stopping_) return false;
                  if (offset > 0) std::this_thread::sleep_for(200ms);
                  return sink.write(endless->data() + offset, 30);
                });
            return;
          }
          case PackageMode::NoLength:
            res.set_chunked_content_provider(
                "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
                  if (offset >= body->size()) {
                    // With no declared length, the final chunk written by done() is what marks the
                    // body as complete.
                    sink.done();
                    return true;
                  }
                  std::size_t n = std::min<std::size_t>(64 * 1024, body->size() - offset);
                  return sink.write(body->data() + offset, n);
                });
            return;
          case PackageMode::Wrong:
            // Flips the lowest bit of the middle byte. The length stays right, so a size check
            // cannot notice the change. An empty body has no byte to flip.
            if (!body->empty()) (*body)[body->size() / 2] ^= 0x01;
            [[fallthrough]];
          default:
            serve_declared(res, body, body->size(), stopping_, false, 0ms, 1);
        }
      });
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  // A failed bind leaves port_ at 0 or negative. Throwing here, before the thread starts, leaves
  // no running thread to join.
  if (port_ <= 0)
    throw std::runtime_error("update server: cannot bind 127.0.0.1:" + std::to_string(port));
  thread_ = test::serve_in_background(*server_);
}

UpdateServer::~UpdateServer() {
  // Must come before the join: a stalled provider loops until it sees this flag and would
  // otherwise keep its request from ending.
  stopping_ = true;
  server_->stop();
  thread_.join();
}

std::string UpdateServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string UpdateServer::package_url() const { return origin() + "/pkg/Quillboard"; }

void UpdateServer::set_manifest_mode(ManifestMode mode) {
  std::lock_guard<std::mutex> hold(lock_);
  manifest_ = mode;
}
void UpdateServer::set_package_mode(PackageMode mode) {
  std::lock_guard<std::mutex> hold(lock_);
  package_ = mode;
}
void UpdateServer::set_version(std::string version) {
  std::lock_guard<std::mutex> hold(lock_);
  version_ = std::move(version);
}
void UpdateServer::set_package(std::vector<std::uint8_t> bytes, std::string signature_file) {
  std::lock_guard<std::mutex> hold(lock_);
  bytes_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  signature_ = base64_encode(signature_file);
}
// Stored as given, unlike in set_package, so text that is not valid Base64 can be served too. A
// later set_package replaces it.
void UpdateServer::set_signature_base64(std::string text) {
  std::lock_guard<std::mutex> hold(lock_);
  signature_ = std::move(text);
}

std::vector<std::string> UpdateServer::requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

std::string UpdateServer::manifest_body() const {
  std::lock_guard<std::mutex> hold(lock_);
  nlohmann::json m;
  // Lower and Same override the configured version; every other mode reports version_.
  m["version"] = manifest_ == ManifestMode::Lower  ? "0.3.3"
                 : manifest_ == ManifestMode::Same ? "0.3.4"
                                                   : version_;
  m["notes"] = manifest_ == ManifestMode::Notes401 ? std::string(401, 'n') : "Faster search.";
  m["pub_date"] = "2026-12-30T12:00:00Z";
  // Both platforms carry the same signature because both package paths serve the same bytes.
  m["platforms"]["linux-x86_64"] = {{"url", package_url()}, {"signature", signature_}};
  m["platforms"]["windows-x86_64"] = {{"url", origin() + "/pkg/Quillboard.msi"},
                                      {"signature", signature_}};
  return m.dump();
}

}  // namespace qb::test
