// One copy per state folder, in whichever session of the user: the first start takes a
// named mutex (the system drops it when the process dies) and serves a named pipe; a
// later start finds the mutex held, hands its arguments over the pipe and ends with exit
// code 0, or tells the user when the running copy does not answer. Both objects allow
// this user alone, and each side of the pipe checks that the other runs as this user, so
// another account can neither take the names nor be heard.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>

#include "base/fatal.h"
#include "platform/windows/win.h"

namespace qb::win {

namespace {

using Clock = std::chrono::steady_clock;

// How long a start waits for the running copy before it gives up and says so.
constexpr std::chrono::milliseconds START_PATIENCE{3000};
constexpr int EXIT_NOT_ANSWERING = 1;
constexpr const char* OK = "ok";
constexpr DWORD PIPE_BUFFER = 4096;

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// The SID of the process's user, as bytes.
std::optional<std::vector<unsigned char>> token_user(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return std::nullopt;
  PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  if (!IsValidSid(sid)) return std::nullopt;
  auto* bytes = static_cast<unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

std::optional<std::vector<unsigned char>> process_user(DWORD pid) {
  Handle process(pid == GetCurrentProcessId()
                     ? nullptr
                     : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  HANDLE p = pid == GetCurrentProcessId() ? GetCurrentProcess() : process.h;
  if (!p) return std::nullopt;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(p, TOKEN_QUERY, &raw)) return std::nullopt;
  Handle token(raw);
  return token_user(token.h);
}

const std::vector<unsigned char>& our_sid() {
  static const std::vector<unsigned char> sid = [] {
    auto s = process_user(GetCurrentProcessId());
    if (!s) fatal("single instance: cannot read this process's user");
    return *s;
  }();
  return sid;
}

std::wstring sid_text(const std::vector<unsigned char>& sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(const_cast<unsigned char*>(sid.data()), &text))
    fatal("single instance: cannot name this process's user");
  std::wstring out = text;
  LocalFree(text);
  return out;
}

// Owned by this user, and only this user may do anything with it.
struct OwnerOnly {
  PSECURITY_DESCRIPTOR sd = nullptr;
  SECURITY_ATTRIBUTES sa{};
  OwnerOnly() {
    const std::wstring me = sid_text(our_sid());
    const std::wstring sddl = L"O:" + me + L"D:P(A;;GA;;;" + me + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
      fatal("single instance: cannot build the owner-only security descriptor");
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = sd;
    sa.bInheritHandle = FALSE;
  }
  ~OwnerOnly() { LocalFree(sd); }
};

bool owned_by_us(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  bool ours =
      owner && IsValidSid(owner) && EqualSid(owner, const_cast<unsigned char*>(our_sid().data()));
  LocalFree(sd);
  return ours;
}

std::wstring hex64(std::uint64_t v) {
  wchar_t buf[17];
  std::swprintf(buf, 17, L"%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::uint64_t fnv1a(std::wstring_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (wchar_t c : s) {
    for (int shift = 0; shift < 16; shift += 8) {
      h ^= static_cast<std::uint64_t>((c >> shift) & 0xFF);
      h *= 1099511628211ull;
    }
  }
  return h;
}

// The folder as the file system sees it: absolute, without a trailing separator, and in
// one case (NTFS names do not differ by case).
std::wstring canonical_folder(const std::string& folder) {
  std::wstring w = widen(folder);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n > 0) {
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    full.resize(n);
    w = full;
  }
  while (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  if (!w.empty()) CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
  return w;
}

// ---- Overlapped I/O with one deadline ------------------------------------------------

DWORD ms_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

// Waits for an overlapped operation; cancels it at the deadline. Gives the bytes moved,
// or none; *more says that a message continues (ERROR_MORE_DATA).
std::optional<DWORD> finish(HANDLE pipe, OVERLAPPED& ov, BOOL started, Clock::time_point deadline,
                            bool* more = nullptr) {
  if (more) *more = false;
  if (!started && GetLastError() != ERROR_IO_PENDING) {
    if (more && GetLastError() == ERROR_MORE_DATA) {
      *more = true;
      DWORD n = 0;
      GetOverlappedResult(pipe, &ov, &n, FALSE);
      return n;
    }
    return std::nullopt;
  }
  if (WaitForSingleObject(ov.hEvent, ms_until(deadline)) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &ov);
    DWORD n = 0;
    GetOverlappedResult(pipe, &ov, &n, TRUE);  // the buffer is ours again only after this
    return std::nullopt;
  }
  DWORD n = 0;
  if (GetOverlappedResult(pipe, &ov, &n, FALSE)) return n;
  if (more && GetLastError() == ERROR_MORE_DATA) {
    *more = true;
    return n;
  }
  return std::nullopt;
}

struct Overlapped {
  OVERLAPPED ov{};
  Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Overlapped() {
    if (!event.h) fatal("single instance: cannot create an event");
    ov.hEvent = event.h;
  }
  OVERLAPPED& fresh() {
    ResetEvent(event.h);
    HANDLE e = ov.hEvent;
    ov = OVERLAPPED{};
    ov.hEvent = e;
    return ov;
  }
};

// One whole message (message-mode pipe), no longer than limit.
std::optional<std::string> read_message(HANDLE pipe, std::size_t limit,
                                        Clock::time_point deadline) {
  Overlapped o;
  std::string message;
  char buf[PIPE_BUFFER];
  for (;;) {
    OVERLAPPED& ov = o.fresh();
    bool more = false;
    BOOL started = ReadFile(pipe, buf, sizeof buf, nullptr, &ov);
    std::optional<DWORD> n = finish(pipe, ov, started, deadline, &more);
    if (!n) return std::nullopt;
    message.append(buf, *n);
    if (message.size() > limit) return std::nullopt;
    if (!more) return message;
  }
}

bool write_message(HANDLE pipe, const std::string& message, Clock::time_point deadline) {
  Overlapped o;
  OVERLAPPED& ov = o.fresh();
  BOOL started = WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), nullptr, &ov);
  std::optional<DWORD> n = finish(pipe, ov, started, deadline);
  return n && *n == message.size();
}

HANDLE create_instance(const std::wstring& name, bool first) {
  static OwnerOnly security;
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  // The first instance fails if the name exists, whoever made it: no one can sit there first.
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  return CreateNamedPipeW(
      name.c_str(), open_mode,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 2,
      PIPE_BUFFER, PIPE_BUFFER, 0, &security.sa);
}

// ---- The running copy's side ----------------------------------------------------

// Waits for a client on pipe; false when the wait failed.
bool wait_for_client(HANDLE pipe) {
  Overlapped o;
  OVERLAPPED& ov = o.fresh();
  if (ConnectNamedPipe(pipe, &ov)) return true;
  DWORD err = GetLastError();
  if (err == ERROR_PIPE_CONNECTED) return true;
  if (err != ERROR_IO_PENDING) return false;
  DWORD n = 0;
  return GetOverlappedResult(pipe, &ov, &n, TRUE) != 0;
}

// Set once this copy gave up its claim (it is about to end for an update): later
// starts are not answered, so they become the first copy themselves.
std::atomic<bool> released{false};
std::atomic<HANDLE> held_mutex{nullptr};
// What the first copy claimed, for a claim taken again (the mutex belongs to the thread
// that takes it: the main thread, which lives as long as the process).
WinLoop* claimed_loop = nullptr;
std::wstring claimed_mutex;

void serve_one(HANDLE pipe, const std::function<void(Handover)>& deliver) {
  const auto deadline = Clock::now() + HANDOVER_DEADLINE;
  if (released.load()) return;
  // Only the same user's starts may ask this copy for anything.
  if (!pipe_peer_is_us(pipe, true)) return;
  std::optional<std::string> message = read_message(pipe, HANDOVER_MAX_BYTES, deadline);
  if (!message) return;
  std::optional<Handover> h = parse_handover(*message);
  // A start that gave up meanwhile has told the user so: its hand-over is dropped.
  if (!h || !write_message(pipe, OK, deadline)) return;
  deliver(std::move(*h));
  // The disconnect that follows throws away an answer not yet read, and the start would
  // hand over again: wait, within the deadline, for it to read the answer and hang up.
  read_message(pipe, 0, deadline);
}

void serve_loop(HANDLE listening, const std::wstring& name,
                const std::function<void(Handover)>& deliver) {
  for (;;) {
    bool connected = wait_for_client(listening);
    // The next instance exists before this one closes: the name never goes free.
    HANDLE next = create_instance(name, false);
    if (next == INVALID_HANDLE_VALUE)
      fatal("single instance: cannot make the next pipe instance: " +
            std::to_string(GetLastError()));
    if (connected) serve_one(listening, deliver);
    DisconnectNamedPipe(listening);
    CloseHandle(listening);
    listening = next;
  }
}

// ---- A later start's side ---------------------------------------------------------

// The user started the program from a menu and sees no error stream.
[[noreturn]] void refuse_start_not_answering(const std::string& product) {
  const std::string text = product + " is already running, but it does not answer.";
  const std::string detail =
      "Nothing was changed. Wait a moment and start it again; if it still does not answer, "
      "end the running copy first.";
  std::fprintf(stderr, "%s %s\n", text.c_str(), detail.c_str());
  MessageBoxW(nullptr, widen(text + "\n\n" + detail).c_str(), widen(product).c_str(),
              MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), EXIT_NOT_ANSWERING);
  std::abort();
}

std::vector<std::string> own_arguments() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 0; argv && i < argc; ++i) out.push_back(narrow(argv[i]));
  if (argv) LocalFree(argv);
  return out;
}

std::string working_folder() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring w(n, L'\0');
  n = GetCurrentDirectoryW(n, w.data());
  w.resize(n);
  return narrow(w);
}

}  // namespace

std::string frame_handover(const Handover& h) {
  std::string out = h.cwd;
  out += '\0';
  for (const auto& a : h.args) {
    out += a;
    out += '\0';
  }
  return out;
}

std::optional<Handover> parse_handover(std::string_view message) {
  if (message.empty() || message.back() != '\0') return std::nullopt;
  Handover h;
  bool first = true;
  std::size_t start = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '\0') continue;
    std::string part(message.substr(start, i - start));
    if (first)
      h.cwd = std::move(part);
    else
      h.args.push_back(std::move(part));
    first = false;
    start = i + 1;
  }
  return h;
}

std::string handover_message(std::vector<std::string> args, const std::string& cwd) {
  std::string message = frame_handover({args, cwd});
  while (message.size() > HANDOVER_MAX_BYTES && !args.empty()) {
    args.pop_back();
    message = frame_handover({args, cwd});
  }
  // The running copy ignores both; the hand-over itself is what counts.
  if (message.size() > HANDOVER_MAX_BYTES) message = frame_handover({args, ""});
  return message;
}

std::optional<InstanceNames> instance_names(const std::string& identifier,
                                            const std::string& state_folder) {
  const std::wstring folder = canonical_folder(state_folder);
  if (folder.empty()) return std::nullopt;
  const std::wstring key = sid_text(our_sid()) + L"|" + folder;
  const std::wstring base = widen(identifier) + L"-instance-" + hex64(fnv1a(key));
  return InstanceNames{L"Global\\" + base, L"\\\\.\\pipe\\" + base};
}

InstanceLock take_instance_lock(const std::wstring& mutex_name) {
  static OwnerOnly security;
  HANDLE m = CreateMutexW(&security.sa, FALSE, mutex_name.c_str());
  // Access denied: the name is another account's, made before ours.
  if (!m) return InstanceLock::unavailable;
  if (GetLastError() == ERROR_ALREADY_EXISTS && !owned_by_us(m)) {
    CloseHandle(m);
    return InstanceLock::unavailable;
  }
  DWORD w = WaitForSingleObject(m, 0);
  // Abandoned: a copy that died without letting go; the mutex is ours now.
  if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
    held_mutex.store(m);  // kept open until the process ends or gives up its claim
    return InstanceLock::taken;
  }
  CloseHandle(m);
  return w == WAIT_TIMEOUT ? InstanceLock::held : InstanceLock::unavailable;
}

HANDLE listen_for_handovers(const std::wstring& pipe_name) {
  HANDLE pipe = create_instance(pipe_name, true);
  if (pipe == INVALID_HANDLE_VALUE) return pipe;
  // Ours must be the only instance: where the first-instance flag is not enforced (wine),
  // a name someone made first still shows in the count.
  DWORD instances = 0;
  if (!GetNamedPipeHandleStateW(pipe, nullptr, &instances, nullptr, nullptr, nullptr, 0) ||
      instances != 1) {
    CloseHandle(pipe);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return pipe;
}

bool pipe_peer_is_us(HANDLE pipe, bool peer_is_client) {
  ULONG pid = 0;
  BOOL ok = peer_is_client ? GetNamedPipeClientProcessId(pipe, &pid)
                           : GetNamedPipeServerProcessId(pipe, &pid);
  if (!ok || pid == 0) return false;
  // A process of another account: its token cannot be opened, and it is not us anyway.
  std::optional<std::vector<unsigned char>> user = process_user(pid);
  return user && *user == our_sid();
}

void serve_handovers(HANDLE first_instance, const std::wstring& pipe_name,
                     std::function<void(Handover)> deliver) {
  try {
    std::thread([first_instance, pipe_name, deliver = std::move(deliver)] {
      serve_loop(first_instance, pipe_name, deliver);
    }).detach();
  } catch (const std::exception& e) {
    fatal(std::string("cannot start the single-instance thread: ") + e.what());
  }
}

bool hand_over(const std::wstring& pipe_name, const std::string& message,
               Clock::time_point deadline) {
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (;;) {
    // Identification only: the running copy may learn who we are, never act as us.
    raw = CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                      nullptr);
    if (raw != INVALID_HANDLE_VALUE) break;
    // Busy: the copy is serving another start; absent: one that is starting or ending.
    if (GetLastError() != ERROR_PIPE_BUSY || ms_until(deadline) == 0) return false;
    WaitNamedPipeW(pipe_name.c_str(), std::max<DWORD>(1, ms_until(deadline)));
  }
  Handle pipe(raw);
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.h, &mode, nullptr, nullptr)) return false;
  if (!pipe_peer_is_us(pipe.h, false)) return false;
  // The running copy shows its board at once: without this leave Windows keeps the
  // foreground from a process in the background, and the board would open unfocused.
  ULONG running = 0;
  if (GetNamedPipeServerProcessId(pipe.h, &running) && running != 0)
    AllowSetForegroundWindow(running);
  if (!write_message(pipe.h, message, deadline)) return false;
  return read_message(pipe.h, 16, deadline) == std::optional<std::string>(OK);
}

void claim_single_instance(
    WinLoop& loop, const std::string& identifier, const std::string& product_name,
    const std::string& state_folder,
    std::function<void(const std::vector<std::string>&, const std::string&)> on_second) {
  std::optional<InstanceNames> names = instance_names(identifier, state_folder);
  if (!names) {
    std::fprintf(stderr, "single instance: no state folder; this copy runs alone\n");
    return;
  }
  const std::string message = handover_message(own_arguments(), working_folder());
  const auto deadline = Clock::now() + START_PATIENCE;
  claimed_loop = &loop;
  claimed_mutex = names->mutex;
  auto become_first = [&] {
    HANDLE first = listen_for_handovers(names->pipe);
    if (first == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr,
                   "single instance: the hand-over pipe's name is taken; later starts cannot "
                   "reach this copy\n");
      return;
    }
    serve_handovers(first, names->pipe, [&loop, on_second](Handover h) {
      loop.post([on_second, h = std::move(h)] {
        if (on_second) on_second(h.args, h.cwd);
      });
    });
  };
  for (;;) {
    const InstanceLock lock = take_instance_lock(names->mutex);
    if (lock == InstanceLock::taken) return become_first();
    if (hand_over(names->pipe, message, deadline)) {
      std::fflush(nullptr);
      TerminateProcess(GetCurrentProcess(), 0);
    }
    if (lock == InstanceLock::unavailable) {
      std::fprintf(stderr, "single instance: the instance mutex is not this user's\n");
      return become_first();
    }
    // A copy that is just starting (locked, not yet serving) or ending: a moment more.
    if (Clock::now() >= deadline) refuse_start_not_answering(product_name);
    Sleep(50);
  }
}

void release_single_instance() {
  released.store(true);
  // The last handle: the name goes, and the next start takes it anew.
  if (HANDLE m = held_mutex.exchange(nullptr)) CloseHandle(m);
}

void WinSingleInstance::release() { release_single_instance(); }

void WinSingleInstance::reclaim() {
  if (claimed_loop == nullptr || !released.load()) return;
  claimed_loop->call_on_main([] {
    if (take_instance_lock(claimed_mutex) == InstanceLock::taken) released.store(false);
  });
}

}  // namespace qb::win
