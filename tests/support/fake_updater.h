// The updater transport and single-instance release for tests: scripted manifests
// and packages by address, packages delivered in scripted chunks, and every call
// recorded in order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qb::test {

struct FakePackage {
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint64_t> total;  // the declared length; none: no Content-Length
  std::vector<std::size_t> chunks;     // chunk lengths; empty: one chunk of everything
  std::string error;                   // set: the transfer fails after the chunks
};

class FakeUpdater : public platform::Updater, public platform::SingleInstance {
 public:
  // ---- what the test scripts (an address without an entry is unreachable)
  std::map<std::string, std::string> manifests;
  std::map<std::string, std::string> manifestErrors;
  std::map<std::string, FakePackage> packages;
  std::string replaceError;
  std::string startError;
  std::string restoreError;
  // Run inside the calls, e.g. to look at locks or to act while a transfer runs.
  std::function<void(const std::string& url)> onFetch;
  std::function<void()> onChunk;
  std::function<void()> onStart;

  // ---- what the test reads back
  std::vector<std::string> calls() const;  // "fetch URL", "download URL", "replace N", ...
  void clear_calls();
  std::optional<std::vector<std::uint8_t>> replacedWith;

  platform::Fetched fetch(const std::string& url, std::size_t max_bytes) override;
  platform::Fetched download(const std::string& url, std::size_t max_bytes,
                             std::chrono::seconds time_limit,
                             const platform::ChunkFn& on_chunk) override;
  std::string replace_program(const std::vector<std::uint8_t>& package) override;
  std::string start_program_and_exit() override;
  std::string restore_program() override;
  void release() override;
  void reclaim() override;

 private:
  void record(std::string call);
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace qb::test
