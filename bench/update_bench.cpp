// The update path with a 50 MB package: minisign verification against the minisign
// tool on the same files, the memory a download and its verification add (as a ratio
// to the package), and the progress events the download sends. The release endpoint
// runs in a child process, so its own copies of the package are not counted.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "account/updater.h"
#include "account/updater_minisign.h"
#include "account/updater_release.h"
#include "board/app.h"
#include "platform/linux/updater_http.h"
#include "support/fake_platform.h"
#include "support/minisign_keys.h"
#include "support/update_server.h"

namespace {

constexpr std::size_t PACKAGE_BYTES = 50u << 20;

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> package_bytes() {
  std::vector<std::uint8_t> p(PACKAGE_BYTES);
  std::uint32_t x = 12345;
  for (auto& b : p) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return p;
}

void write_file(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// The real transport under the fake platform's other members.
struct HttpUpdater : qb::platform::Updater {
  qb::platform::Fetched fetch(const std::string& url, std::size_t max) override {
    return qb::http_get(url, max, qb::MANIFEST_LIMITS, nullptr);
  }
  qb::platform::Fetched download(const std::string& url, std::size_t max,
                                 std::chrono::seconds time_limit,
                                 const qb::platform::ChunkFn& on_chunk) override {
    qb::TransferLimits limits = qb::PACKAGE_LIMITS;
    limits.total = time_limit;
    return qb::http_get(url, max, limits, &on_chunk);
  }
  std::string replace_program(const std::vector<std::uint8_t>&) override { return "bench"; }
  std::string start_program_and_exit() override { return "bench"; }
  std::string restore_program() override { return "bench"; }
};

// A child process serving the package; its port comes back through a pipe.
pid_t start_server(const std::vector<std::uint8_t>& package, const std::string& sig, int& port) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    qb::test::UpdateServer server;
    server.set_package(package, sig);
    int p = server.port();
    if (write(fds[1], &p, sizeof p) != sizeof p) _exit(1);
    pause();
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], &port, sizeof port) != sizeof port) std::abort();
  close(fds[0]);
  return pid;
}

}  // namespace

int main() {
  const auto package = package_bytes();
  qb::test::MinisignKey key;
  const std::string sig = key.sign(package);
  char tmpl[] = "/tmp/qb-update-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  write_file(dir + "/Quillboard", package.data(), package.size());
  write_file(dir + "/Quillboard.minisig", sig.data(), sig.size());
  write_file(dir + "/key.pub", key.public_key_file().data(), key.public_key_file().size());

  int port = 0;
  const pid_t server = start_server(package, sig, port);

  // ---- download and verification through the update flow, as a check with autoUpdate runs it
  qb::test::FakePlatform fake;
  HttpUpdater http;
  qb::platform::Platform platform{fake, fake, fake, fake, fake,         fake,
                                  fake, fake, fake, fake, fake.updater, http};
  qb::App app(platform);
  app.manage(std::make_shared<qb::Shared>(qb::Store{}, dir + "/state.json", "Bench PC"));
  qb::updater_config() = {{"http://127.0.0.1:" + std::to_string(port) + "/one/latest.json"},
                          key.pubkey_base64(),
                          qb::UPDATE_TARGET,
                          "0.3.4"};
  {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  }
  const long before_kb = status_kb("VmRSS:");
  const std::string result = qb::check_for_update(app, true);
  const long peak_kb = status_kb("VmHWM:");
  int progress_events = 0, final_events = 0;
  for (const auto& e : fake.events_named("state")) {
    auto u = nlohmann::json::parse(e.json)["update"];
    if (u["status"] == "downloading" && u["progress"] != 0) ++progress_events;
    if (u["status"] == "ready" || u["status"] == "error") ++final_events;
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  {
    std::lock_guard<std::mutex> hold(app.shared().updateLock);
    if (!result.empty() || app.shared().update.status != "ready") {
      std::printf("update bench: the download failed: %s\n", result.c_str());
      return 1;
    }
    app.shared().update.bytes.reset();
  }
  const double memory_ratio =
      static_cast<double>(peak_kb - before_kb) * 1024.0 / static_cast<double>(PACKAGE_BYTES);

  // ---- verification against the minisign tool on the same files
  double ours = 1e9, tool = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    const std::string error = qb::verify_minisign(package, sig, key.public_key_file());
    auto t1 = Clock::now();
    if (!error.empty()) {
      std::printf("update bench: verification failed: %s\n", error.c_str());
      return 1;
    }
    const std::string command = "minisign -Vq -p '" + dir + "/key.pub' -m '" + dir +
                                "/Quillboard' -x '" + dir + "/Quillboard.minisig'";
    auto t2 = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::printf("update bench: minisign -V refused the package\n");
      return 1;
    }
    auto t3 = Clock::now();
    ours = std::min(ours, std::chrono::duration<double>(t1 - t0).count());
    tool = std::min(tool, std::chrono::duration<double>(t3 - t2).count());
  }
  std::filesystem::remove_all(dir);

  const double speed = tool / ours;
  std::printf(
      "verify 50 MB (prehashed): %.1f ms, minisign -V %.1f ms: %.2fx its throughput "
      "(goal >= 1x)%s\n",
      ours * 1e3, tool * 1e3, speed, speed >= 1.0 ? "" : "  UNDER GOAL");
  std::printf("download + verify 50 MB: %.2fx the package in added peak memory (goal <= 1.3x)%s\n",
              memory_ratio, memory_ratio <= 1.3 ? "" : "  OVER GOAL");
  std::printf("download 50 MB: %d progress events + %d final (goal <= 20 + 1)%s\n", progress_events,
              final_events, progress_events <= 20 && final_events == 1 ? "" : "  OVER GOAL");
  // A missed goal is reported, like the other benchmarks; only a failure fails the run.
  return 0;
}
