// A stand-in for the release endpoints on 127.0.0.1: serves a manifest at every
// path ending in "latest.json" and the package at "/pkg/Quillboard", each in a
// scripted mode, and records every request ("/requests" lists them); "/moved"
// redirects to the package. Modes can also be
// set over HTTP
// ("/control?manifest=MODE&package=MODE&version=V"), for the end-to-end cases.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace qb::test {

// ok: `version` with notes; lower / same: 0.3.3 / 0.3.4; notes401: 401 characters of notes;
// status500 / status404; cutoff: half of a declared body; notjson; huge: 100 MB of spaces
// and then a manifest.
enum class ManifestMode { Ok, Lower, Same, Notes401, Status500, Status404, CutOff, NotJson, Huge };
// ok; status404; cutoff: half of a declared body; nolength: chunked, no Content-Length;
// wrong: one byte changed; slow: twenty pieces 250 ms apart; stall: half, then nothing;
// drip: 30 bytes every 200 ms, never done.
enum class PackageMode { Ok, Status404, CutOff, NoLength, Wrong, Slow, Stall, Drip };

class UpdateServer {
 public:
  // port 0: a random free port; another: exactly that one, or an exception.
  explicit UpdateServer(int port = 0);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  int port() const { return port_; }
  std::string origin() const;       // "http://127.0.0.1:PORT"
  std::string package_url() const;  // origin() + "/pkg/Quillboard"

  void set_manifest_mode(ManifestMode mode);
  void set_package_mode(PackageMode mode);
  void set_version(std::string version);
  // The package and the whole minisign signature file made for it.
  void set_package(std::vector<std::uint8_t> bytes, std::string signature_file);
  // The manifest's signature text as it is sent (Base64 of the signature file).
  void set_signature_base64(std::string text);

  std::vector<std::string> requests() const;  // "GET /path", in order

  static bool parse_manifest_mode(const std::string& text, ManifestMode& out);
  static bool parse_package_mode(const std::string& text, PackageMode& out);

 private:
  std::string manifest_body() const;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex lock_;
  ManifestMode manifest_ = ManifestMode::Ok;
  PackageMode package_ = PackageMode::Ok;
  std::string version_ = "0.3.5";
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::string signature_;
  std::vector<std::string> requests_;
  std::atomic<bool> stopping_{false};
};

std::string base64_encode(const std::string& bytes);

}  // namespace qb::test
