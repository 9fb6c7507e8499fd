#include "board/store.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// windows.h first: it needs its types.
#include <aclapi.h>
#else
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "board/clip_rules.h"
#include "board/json_write.h"
#include "board/shared.h"
#include "desktop/board_window.h"
#include "support/board_harness.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  TempFolder() {
#ifdef _WIN32
    do path = fs::temp_directory_path() / ("qb-store-" + random_string(12));
    while (!fs::create_directory(path));
#else
    char name[] = "/tmp/qb-store-XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("mkdtemp");
    path = name;
#endif
  }
  ~TempFolder() { fs::remove_all(path); }
  fs::path path;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void put(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifdef _WIN32
// Windows has access lists, not modes: owner-only is a list that grants
// nothing to any account but this one and LocalSystem (the system itself, which
// wine lists on every file); the modes below stand for that (0600, 0700 for a
// folder) or for a list that lets others in (0644, 0755). Wine keeps no
// "protected" flag, so that flag is not looked at.
std::vector<unsigned char> user_sid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const auto* first = static_cast<unsigned char*>(sid);
  return {first, first + GetLengthSid(sid)};
}

unsigned mode_of(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD got = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, &dacl, nullptr, &sd);
  EXPECT_EQ(got, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  if (got != ERROR_SUCCESS) return 0;
  std::vector<unsigned char> me = user_sid();
  PSID system = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  EXPECT_TRUE(
      AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
  bool mine = false;
  bool others = dacl == nullptr;
  for (DWORD i = 0; !others && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    EXPECT_TRUE(GetAce(dacl, i, &ace));
    const BYTE type = static_cast<ACE_HEADER*>(ace)->AceType;
    if (type == ACCESS_DENIED_ACE_TYPE) continue;
    PSID who = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (type == ACCESS_ALLOWED_ACE_TYPE && EqualSid(who, me.data()))
      mine = true;
    else if (type != ACCESS_ALLOWED_ACE_TYPE || !EqualSid(who, system))
      others = true;
  }
  FreeSid(system);
  const bool only = mine && !others;
  LocalFree(sd);
  const bool folder = fs::is_directory(path);
  return only ? (folder ? 0700u : 0600u) : (folder ? 0755u : 0644u);
}

// 0600: the file is made again, owner-only from its creation (wine applies an
// access list only when a file is created); any other mode: this account and
// everyone may read.
void set_mode(const fs::path& path, unsigned mode) {
  std::vector<unsigned char> me = user_sid();
  std::vector<unsigned char> acl(1024);
  auto* list = reinterpret_cast<PACL>(acl.data());
  ASSERT_TRUE(InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, me.data()));
  if (mode == 0600) {
    SECURITY_DESCRIPTOR sd{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, list, FALSE));
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    const std::string bytes = slurp(path);
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
    CloseHandle(file);
    return;
  }
  PSID everyone = nullptr;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  ASSERT_TRUE(
      AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, GENERIC_READ, everyone));
  std::wstring name = path.wstring();
  EXPECT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, list, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS))
      << path;
  FreeSid(everyone);
  ASSERT_EQ(mode_of(path) & 0044, 0044u) << "others cannot read " << path;
}

// No umask on Windows: new files take their folder's list.
struct WideUmask {
  WideUmask() {}  // user-provided, so that an unused one draws no warning
};
#else
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

void set_mode(const fs::path& path, unsigned mode) { fs::permissions(path, fs::perms(mode)); }

// A umask that lets others read, so that owner-only modes must be set, not inherited.
struct WideUmask {
  mode_t saved = ::umask(022);
  ~WideUmask() { ::umask(saved); }
};
#endif

std::string to_json(const Store& store) {
  std::string out;
  store_to_json(out, store);
  return out;
}

bool reads(std::string_view text, Store* out = nullptr) {
  Store store;
  std::string error;
  const bool ok = read_store(text, store, error);
  if (ok && out) *out = store;
  return ok;
}

Clip clip(std::string id, std::string text, std::int64_t created_at) {
  Clip c;
  c.clientId = std::move(id);
  c.text = std::move(text);
  c.createdAt = created_at;
  return c;
}

Tile tile(std::string id, std::string text, std::int64_t sort_order) {
  Tile t;
  t.id = id;
  t.title = id;
  t.text = std::move(text);
  t.sortOrder = sort_order;
  return t;
}

Store sample_store() {
  Store s;
  s.deviceId = "desk-abc";
  s.token = "tok";
  s.email = "a@b.c";
  s.cursor = -7;
  s.clips.push_back({.clientId = "d1-x",
                     .text = "line\nnext \"q\" \\ / \x01\x1f\x7f \xc3\xa9 \b\f\r\t",
                     .createdAt = INT64_MIN,
                     .deviceName = "PC",
                     .deviceId = "desk-abc",
                     .pinned = true,
                     .title = "T",
                     .pinOrder = INT64_MAX,
                     .synced = true,
                     .metaDirty = true});
  s.tiles.push_back({.id = "t1",
                     .title = "Hi",
                     .category = "c",
                     .text = "x",
                     .pinned = true,
                     .sortOrder = 3,
                     .createdAt = 4,
                     .updatedAt = 5,
                     .dirty = true});
  s.settings.hotkey = "Alt+V";
  s.settings.pinLockMinutes = UINT32_MAX;
  s.firstRunDone = true;
  s.pinHash = "h";
  s.pinSalt = "s";
  s.pinFails = 2;
  s.pinBlockedUntil = 9;
  return s;
}

// ------------------------------------------------------------------ writer

TEST(StoreWriter, WritesTheExactFormInTableOrder) {
  EXPECT_EQ(
      to_json(sample_store()),
      R"({"deviceId":"desk-abc","token":"tok","email":"a@b.c","cursor":-7,"clips":[)"
      R"({"clientId":"d1-x","text":"line\nnext \"q\" \\ / \u0001\u001f)"
      "\x7f \xc3\xa9 "
      R"(\b\f\r\t","createdAt":-9223372036854775808,"deviceName":"PC","deviceId":"desk-abc",)"
      R"("pinned":true,"title":"T","pinOrder":9223372036854775807,"synced":true,"metaDirty":true}],)"
      R"("tiles":[{"id":"t1","title":"Hi","category":"c","text":"x","pinned":true,"sortOrder":3,)"
      R"("createdAt":4,"updatedAt":5,"dirty":true}],"settings":{"autoCopyIncoming":true,)"
      R"("syncEnabled":true,"launchAtStartup":true,"hotkey":"Alt+V","language":"en",)"
      R"("tilesView":"tiles","openTab":"tiles","settingsRev":2,"autoUpdate":true,)"
      R"("pinEnabled":false,"pinLockMinutes":4294967295,"background":"light",)"
      R"("tutorialDone":false},"firstRunDone":true,"pinHash":"h","pinSalt":"s","pinFails":2,)"
      R"("pinBlockedUntil":9})");
}

// The escaper copies plain runs in blocks; a special byte at any position of a
// block, or at the block edges, must come out exactly as a byte-wise escaper writes it.
std::string escape_bytewise(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

TEST(StoreWriter, EscapesEverySpecialByteAtEveryPosition) {
  const std::string specials = std::string("\"\\\b\t\n\f\r\x00\x01\x1f", 10);
  for (std::size_t len :
       {1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 63u, 64u, 65u, 79u, 80u, 81u, 130u, 200u}) {
    for (std::size_t pos = 0; pos < len; ++pos) {
      for (char special : specials) {
        std::string text(len, 'a');
        text[pos] = special;
        if (pos + 1 < len) text[pos + 1] = '\xe9';  // high bytes are plain
        const std::string expected = escape_bytewise(text);
        std::string out = "prefix";
        append_json_string(out, text);
        ASSERT_EQ(out, "prefix" + expected) << "len " << len << " pos " << pos;

        // The sized writer must fill exactly its room and never touch a byte past it.
        ASSERT_EQ(json_string_size(text), expected.size());
        std::string room(expected.size() + 64, '#');
        char* end = write_json_string(room.data(), text);
        ASSERT_EQ(end, room.data() + expected.size());
        ASSERT_EQ(room, expected + std::string(64, '#')) << "len " << len << " pos " << pos;
      }
    }
  }
  std::string out;
  append_json_string(out, " /\x7f\x20");
  EXPECT_EQ(out, "\" /\x7f \"");
}

// A clip is written by its own raw writer, apart from append_json_string and
// std::to_chars; both must give the same bytes for every text and number.
std::string clip_record(const Clip& c) {
  std::string out = "{\"clientId\":";
  append_json_string(out, c.clientId);
  out += ",\"text\":";
  append_json_string(out, c.text);
  out += ",\"createdAt\":" + std::to_string(c.createdAt) + ",\"deviceName\":";
  append_json_string(out, c.deviceName);
  out += ",\"deviceId\":";
  append_json_string(out, c.deviceId);
  out += std::string(",\"pinned\":") + (c.pinned ? "true" : "false") + ",\"title\":";
  append_json_string(out, c.title);
  out += ",\"pinOrder\":" + std::to_string(c.pinOrder) +
         ",\"synced\":" + (c.synced ? "true" : "false") +
         ",\"metaDirty\":" + (c.metaDirty ? "true" : "false") + "}";
  return out;
}

void expect_clip_written_as_fields(const Clip& c) {
  Store store;
  store.clips = {c, c};
  const std::string bytes = to_json(store);
  const std::string record = clip_record(c);
  ASSERT_NE(bytes.find("\"clips\":[" + record + "," + record + "]"), std::string::npos)
      << "text of " << c.text.size() << " bytes, createdAt " << c.createdAt;
}

TEST(StoreWriter, ClipRecordsMatchTheFieldWritersForEveryTextAndNumber) {
  const std::string specials = std::string("\"\\\b\t\n\f\r\x00\x01\x1f", 10);
  for (std::size_t len : {0u,  1u,  2u,  3u,  4u,  5u,  7u,   8u,   9u,   12u,  15u,
                          16u, 17u, 31u, 32u, 33u, 47u, 100u, 127u, 128u, 129u, 200u}) {
    for (std::size_t pos = 0; pos < len; ++pos) {
      for (char special : specials) {
        Clip c;
        c.text = std::string(len, 'a');
        c.text[pos] = special;
        if (pos + 2 < len) c.text[pos + 2] = special;  // two escapes close together
        c.clientId = c.deviceName = c.deviceId = c.title = c.text;
        c.pinned = pos % 2 == 0;
        c.synced = pos % 3 == 0;
        c.metaDirty = pos % 5 == 0;
        ASSERT_NO_FATAL_FAILURE(expect_clip_written_as_fields(c));
      }
    }
  }
  for (std::int64_t n :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{9}, std::int64_t{10}, std::int64_t{99},
        std::int64_t{100}, std::int64_t{10000}, std::int64_t{99999999}, std::int64_t{100000000},
        std::int64_t{100000001}, std::int64_t{1766275200000}, std::int64_t{9999999999999999},
        std::int64_t{10000000000000000}, INT64_MAX, std::int64_t{-1}, std::int64_t{-10},
        std::int64_t{-1766275200000}, INT64_MIN}) {
    Clip c;
    c.clientId = "id";
    c.createdAt = n;
    c.pinOrder = n / 7;
    ASSERT_NO_FATAL_FAILURE(expect_clip_written_as_fields(c));
  }
}

TEST(StoreWriter, ReusedBufferHoldsExactlyTheNewBytes) {
  const std::string expected = to_json(sample_store());
  for (const std::size_t old_size :
       {std::size_t{0}, std::size_t{10}, expected.size(), expected.size() * 3}) {
    std::string buffer(old_size, '#');
    store_to_json_reusing(buffer, sample_store());
    EXPECT_EQ(buffer, expected) << "old size " << old_size;
  }
}

TEST(StoreWriter, TileListsGiveEqualBytesExactlyWhenEqual) {
  std::string empty;
  tiles_to_json(empty, {});
  EXPECT_EQ(empty, "[]");

  const Tile a = tile("a", "x", 1);
  const Tile b = tile("b", "y", 2);
  Tile a_dirty = a;
  a_dirty.dirty = true;
  auto bytes = [](std::vector<Tile> tiles) {
    std::string out;
    tiles_to_json(out, tiles);
    return out;
  };
  EXPECT_EQ(bytes({a, b}), bytes({a, b}));
  EXPECT_NE(bytes({a, b}), bytes({a_dirty, b}));
  EXPECT_NE(bytes({a, b}), bytes({b, a}));

  Store store;
  store.tiles = {a, b};
  EXPECT_NE(to_json(store).find("\"tiles\":" + bytes({a, b}) + ",\"settings\""), std::string::npos);
}

// ------------------------------------------------------------------ reader

TEST(StoreReader, ReadsBackWhatItWrites) {
  Store back;
  ASSERT_TRUE(reads(to_json(sample_store()), &back));
  EXPECT_EQ(back, sample_store());
}

struct Accepted {
  const char* name;
  std::string text;
  void (*check)(const Store&);
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class StoreReaderAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(StoreReaderAccepts, Reads) {
  Store store;
  std::string error;
  ASSERT_TRUE(read_store(GetParam().text, store, error)) << error;
  GetParam().check(store);
}

std::string deep_nesting(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreReaderAccepts,
    testing::Values(
        Accepted{"MinimalObject", R"({"deviceId":"d"})",
                 [](const Store& s) {
                   EXPECT_EQ(s.deviceId, "d");
                   EXPECT_EQ(s.settings, default_settings());
                   EXPECT_TRUE(s.clips.empty());
                 }},
        Accepted{"WhitespaceAround", " \t\r\n{ \"deviceId\" : \"d\" , \"cursor\" :\n-0 } \n",
                 [](const Store& s) { EXPECT_EQ(s.cursor, 0); }},
        Accepted{"KeysInAnyOrder", R"({"cursor":5,"clips":[],"deviceId":"d","token":"t"})",
                 [](const Store& s) {
                   EXPECT_EQ(s.cursor, 5);
                   EXPECT_EQ(s.token, "t");
                 }},
        Accepted{
            "RecordsAsArrays",
            R"(["d","tok","",1,[["c1","hello",42],{"clientId":"c2","text":"x","createdAt":1}],)"
            R"([["t","T","cat","body",true]],[false,true,true,"Alt+V"]])",
            [](const Store& s) {
              EXPECT_EQ(s.token, "tok");
              ASSERT_EQ(s.clips.size(), 2u);
              EXPECT_EQ(s.clips[0].createdAt, 42);
              EXPECT_EQ(s.clips[1].clientId, "c2");
              ASSERT_EQ(s.tiles.size(), 1u);
              EXPECT_TRUE(s.tiles[0].pinned);
              EXPECT_FALSE(s.settings.autoCopyIncoming);
              EXPECT_EQ(s.settings.hotkey, "Alt+V");
              EXPECT_EQ(s.settings.settingsRev, 0u);  // absent: the load migrates it
            }},
        Accepted{"UnknownKeysAtEveryLevel",
                 R"({"x":null,"deviceId":"d","y":{"a":[1,2.5e-3,true,null,{"b":"\u00e9"}]},)"
                 R"("clips":[{"clientId":"c","zz":[[{}]],"text":"t","createdAt":1}],)"
                 R"("tiles":[{"id":"i","title":"T","text":"x","q":-1.0E+2}],)"
                 R"("settings":{"future":{"k":"v"},"language":"tl"}})",
                 [](const Store& s) {
                   EXPECT_EQ(s.clips.size(), 1u);
                   EXPECT_EQ(s.tiles.size(), 1u);
                   EXPECT_EQ(s.settings.language, "tl");
                 }},
        Accepted{"DeepNestingInAnUnknownKey",
                 R"({"deviceId":"d","deep":)" + deep_nesting(200000) + "}",
                 [](const Store& s) { EXPECT_EQ(s.deviceId, "d"); }},
        Accepted{"EscapesInKeysAndValues",
                 R"({"device\u0049d":"\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t\u0000"})",
                 [](const Store& s) {
                   EXPECT_EQ(s.deviceId,
                             std::string("\xc3\xa9\xf0\x9f\x98\x80/\"\\\b\f\n\r\t\0", 15));
                 }},
        Accepted{
            "IntegerLimits",
            R"({"deviceId":"d","cursor":-9223372036854775808,"pinBlockedUntil":9223372036854775807,)"
            R"("pinFails":4294967295})",
            [](const Store& s) {
              EXPECT_EQ(s.cursor, INT64_MIN);
              EXPECT_EQ(s.pinBlockedUntil, INT64_MAX);
              EXPECT_EQ(s.pinFails, UINT32_MAX);
            }}),
    [](const testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  std::string text;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class StoreReaderRefuses : public testing::TestWithParam<Refused> {};

TEST_P(StoreReaderRefuses, Fails) {
  Store store;
  store.deviceId = "untouched";
  std::string error;
  EXPECT_FALSE(read_store(GetParam().text, store, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(store.deviceId, "untouched");
}

const std::string kClip = R"({"clientId":"c","text":"t","createdAt":1})";

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreReaderRefuses,
    testing::Values(
        Refused{"Empty", ""}, Refused{"OnlyWhitespace", " \n"},
        Refused{"ByteOrderMark", "\xef\xbb\xbf{\"deviceId\":\"d\"}"},
        Refused{"TextAfterValue", R"({"deviceId":"d"}x)"},
        Refused{"SecondValue", R"({"deviceId":"d"} {})"}, Refused{"NoDeviceId", R"({"token":"t"})"},
        Refused{"NullDeviceId", R"({"deviceId":null})"},
        Refused{"NullSetting", R"({"deviceId":"d","settings":{"hotkey":null}})"},
        Refused{"NullClips", R"({"deviceId":"d","clips":null})"},
        Refused{"DuplicateKnownKey", R"({"deviceId":"d","deviceId":"e"})"},
        Refused{"DuplicateKeyViaEscape", R"({"deviceId":"d","device\u0049d":"e"})"},
        Refused{"DuplicateUnknownKey", R"({"deviceId":"d","x":1,"x":2})"},
        Refused{
            "DuplicateKeyInClip",
            R"({"deviceId":"d","clips":[{"clientId":"c","text":"t","text":"u","createdAt":1}]})"},
        Refused{"ClipWithoutCreatedAt",
                R"({"deviceId":"d","clips":[{"clientId":"c","text":"t"}]})"},
        Refused{"TileWithoutTitle", R"({"deviceId":"d","tiles":[{"id":"i","text":"x"}]})"},
        Refused{"ShortArrayMissingRequired", R"({"deviceId":"d","clips":[["c","t"]]})"},
        Refused{"ArrayTooLong",
                R"({"deviceId":"d","tiles":[["i","T","c","x",false,0,0,0,false,1]]})"},
        Refused{"ClipsAsObject", R"({"deviceId":"d","clips":{}})"},
        Refused{"ClipAsString", R"({"deviceId":"d","clips":["c"]})"},
        Refused{"SettingsAsString", R"({"deviceId":"d","settings":"x"})"},
        Refused{"StoreAsString", R"("d")"},
        Refused{"NegativeUint32", R"({"deviceId":"d","settings":{"pinLockMinutes":-1}})"},
        Refused{"Uint32TooLarge", R"({"deviceId":"d","pinFails":4294967296})"},
        Refused{"Fraction", R"({"deviceId":"d","settings":{"pinLockMinutes":1.5}})"},
        Refused{"ZeroFraction", R"({"deviceId":"d","cursor":1.0})"},
        Refused{"Exponent", R"({"deviceId":"d","cursor":1e3})"},
        Refused{"Int64TooLarge", R"({"deviceId":"d","cursor":9223372036854775808})"},
        Refused{"Int64TooSmall", R"({"deviceId":"d","cursor":-9223372036854775809})"},
        Refused{"HugeNumber", R"({"deviceId":"d","cursor":123456789012345678901234567890})"},
        Refused{"LeadingZero", R"({"deviceId":"d","cursor":01})"},
        Refused{"PlusSign", R"({"deviceId":"d","cursor":+1})"},
        Refused{"NumberAsString", R"({"deviceId":"d","cursor":"1"})"},
        Refused{"BoolAsNumber", R"({"deviceId":"d","firstRunDone":1})"},
        Refused{"TextAsNumber", R"({"deviceId":5})"},
        Refused{"RawControlInString", "{\"deviceId\":\"a\nb\"}"},
        Refused{"BadEscape", R"({"deviceId":"\x41"})"},
        Refused{"LoneLeadingSurrogate", R"({"deviceId":"\ud83d"})"},
        Refused{"LoneTrailingSurrogate", R"({"deviceId":"\ude00x"})"},
        Refused{"InvalidUtf8InString", "{\"deviceId\":\"\xff\"}"},
        Refused{"InvalidUtf8InSkippedValue", "{\"deviceId\":\"d\",\"x\":\"\xc3\"}"},
        Refused{"InvalidUtf8InUnknownKey", "{\"deviceId\":\"d\",\"\xff\":1}"},
        Refused{"InvalidUtf8InClipKey",
                "{\"deviceId\":\"d\",\"clips\":[{\"clientId\":\"c\",\"text\":\"t\","
                "\"createdAt\":1,\"x\xc3\":0}]}"},
        Refused{"OverlongUtf8", "{\"deviceId\":\"\xc0\xaf\"}"},
        Refused{"EncodedSurrogate", "{\"deviceId\":\"\xed\xa0\x80\"}"},
        Refused{"AboveUnicodeRange", "{\"deviceId\":\"\xf4\x90\x80\x80\"}"},
        Refused{"TrailingComma", R"({"deviceId":"d",})"},
        Refused{"MissingColon", R"({"deviceId" "d"})"},
        Refused{"SingleQuotes", R"({'deviceId':'d'})"},
        Refused{"UnclosedDeepNesting", R"({"deviceId":"d","x":)" + std::string(100000, '[') + "}"},
        Refused{"MismatchedBrackets", R"({"deviceId":"d","x":[1}})"},
        Refused{"BadLiteralInSkippedValue", R"({"deviceId":"d","x":nul})"},
        Refused{"BadNumberInSkippedValue", R"({"deviceId":"d","x":1.})"},
        Refused{"NonStringKeyInSkippedValue", R"({"deviceId":"d","x":{1:2}})"},
        Refused{"ClipNullInList", R"({"deviceId":"d","clips":[)" + kClip + ",null]}"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// Long strings go through the block loops; a special or multi-byte letter at
// any position of a block, or across two, must read back exactly.
TEST(StoreReader, ReadsLongStringsWithEscapesAndLettersAtEveryPosition) {
  const std::vector<std::string> inserts = {
      "\n",   "\"",       "\\",           std::string(1, '\0'),
      "\x1f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  for (std::size_t len : {70u, 130u, 200u}) {
    for (std::size_t pos = 0; pos < len; ++pos) {
      for (const std::string& insert : inserts) {
        Store store;
        store.deviceId = "d";
        std::string text(len, 'a');
        text.replace(pos, 1, insert);
        store.clips.push_back(clip("c", text, 1));
        Store back;
        ASSERT_TRUE(reads(to_json(store), &back)) << "len " << len << " pos " << pos;
        ASSERT_EQ(back.clips[0].text, text) << "len " << len << " pos " << pos;
      }
    }
  }
}

// The reader decodes into a buffer that grows by doubling from 4 KB. An escape
// that lands where a plain run has just filled it must still have room, for
// every escape form and up to sizes that only downloaded texts reach. The
// expected text comes from another decoder, not from our own writer.
TEST(StoreReader, DecodesEveryEscapeAtEveryBufferEdge) {
  const std::vector<std::string> escapes = {
      R"(\n)",     R"(\t)",     R"(\")",     R"(\\)",           R"(\/)",          R"(\b)",
      R"(\f)",     R"(\r)",     R"(\u0001)", R"(\u0000)",       R"(\u00e9)",      R"(\u20ac)",
      R"(\uffff)", R"(\u07ff)", R"(\u0800)", R"(\uD83D\uDE00)", R"(\udbff\udfff)"};
  for (const std::string& escape : escapes) {
    const std::string decoded = nlohmann::json::parse('"' + escape + '"').get<std::string>();
    for (std::size_t edge = 4096; edge <= 128 * 1024; edge *= 2) {
      for (std::size_t pos = edge - 136; pos <= edge + 8; ++pos) {
        const std::string head(pos, 'a');
        const std::string tail(40, 'b');
        const std::string file = R"({"deviceId":"d","clips":[{"clientId":"c","text":")" + head +
                                 escape + tail + R"(","createdAt":1}]})";
        Store back;
        ASSERT_TRUE(reads(file, &back)) << escape << " at " << pos;
        ASSERT_EQ(back.clips.size(), 1u);
        const std::string expected = head + decoded + tail;
        ASSERT_TRUE(back.clips[0].text == expected) << escape << " at " << pos;

        // What load writes back is the writer's own form of that text.
        Store written;
        written.deviceId = "d";
        written.clips.push_back(clip("c", expected, 1));
        ASSERT_EQ(to_json(back), to_json(written)) << escape << " at " << pos;
      }
    }
  }
}

TEST(StoreReader, RefusesBadUtf8AtEveryPositionOfALongString) {
  const std::vector<std::string> bad = {"\xc3x", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                        "\x80",  "\xff"};
  for (std::size_t pos = 0; pos < 150; ++pos) {
    for (const std::string& insert : bad) {
      std::string text(150, 'a');
      text.replace(pos, 1, insert);
      EXPECT_FALSE(reads(R"({"deviceId":")" + text + "\"}")) << "pos " << pos;
    }
    std::string truncated(pos + 1, 'a');
    truncated.back() = '\xe2';  // a three-byte letter cut short by the closing quote
    EXPECT_FALSE(reads(R"({"deviceId":")" + truncated + "\"}")) << "pos " << pos;
  }
}

TEST(StoreReader, RefusesEveryTruncationOfAValidFile) {
  Store store = sample_store();
  store.clips.push_back(clip("c2", "\xf0\x9f\x98\x80 \"x\"", 12));
  const std::string full = to_json(store);
  ASSERT_TRUE(reads(full));
  for (std::size_t len = 0; len < full.size(); ++len)
    EXPECT_FALSE(reads(std::string_view(full).substr(0, len))) << "length " << len;
}

// ------------------------------------------------------------------ files

struct StoreFiles : testing::Test {
  TempFolder temp;
  fs::path folder = temp.path / "app" / "data";
  fs::path state = folder / "state.json";

  std::vector<fs::path> set_aside_copies() const {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(state.parent_path()))
      if (entry.path().filename().string().starts_with("state.json.unreadable-"))
        copies.push_back(entry.path());
    std::sort(copies.begin(), copies.end());
    return copies;
  }
};

TEST_F(StoreFiles, WritesOwnerOnlyThroughTheTemporaryFile) {
  const WideUmask wide;
  fs::create_directories(folder);
  put(folder / "state.tmp", "stale leftovers of a failed write");
  set_mode(folder / "state.tmp", 0644);
  write_store_file(sample_store(), state.string());
  EXPECT_EQ(slurp(state), to_json(sample_store()));
  EXPECT_EQ(mode_of(state), 0600u);
  EXPECT_FALSE(fs::exists(folder / "state.tmp"));
}

TEST_F(StoreFiles, CreatesMissingFoldersOwnerOnly) {
  {
    const WideUmask wide;
    write_store_file(sample_store(), state.string());
  }
  EXPECT_EQ(slurp(state), to_json(sample_store()));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
}

// Paths are UTF-8 on every system (Windows takes them as UTF-16, not in the
// ANSI code page).
TEST_F(StoreFiles, WritesAndLoadsUnderANonAsciiFolder) {
  const fs::path named = temp.path / fs::path(u8"Zo\u00eb \u5199 \U0001f4cb") / "state.json";
  const std::u8string utf8 = named.u8string();
  const std::string path(utf8.begin(), utf8.end());
  ASSERT_TRUE(write_store_file(sample_store(), path));
  EXPECT_EQ(slurp(named), to_json(sample_store()));
  EXPECT_EQ(mode_of(named), 0600u);
  const Loaded loaded = load_store(path);
  EXPECT_EQ(loaded.store.clips, sample_store().clips);
  EXPECT_EQ(loaded.store.token, "tok");
}

TEST_F(StoreFiles, FailedWriteLeavesTheStateFileUntouched) {
  ASSERT_TRUE(write_store_file(sample_store(), state.string()));
  Store changed = sample_store();
  changed.token = "other";

  // A folder with something in it under the temporary name cannot be cleared away.
  fs::create_directories(folder / "state.tmp" / "keep");
  EXPECT_FALSE(write_store_file(changed, state.string()));
  EXPECT_TRUE(last_write_failed(state.string()));
  EXPECT_EQ(slurp(state), to_json(sample_store()));
  EXPECT_TRUE(fs::is_directory(folder / "state.tmp" / "keep"));
  // Once it is gone, the next save writes the whole store.
  fs::remove_all(folder / "state.tmp");
  EXPECT_TRUE(write_store_file(changed, state.string()));
  EXPECT_FALSE(last_write_failed(state.string()));
  EXPECT_EQ(slurp(state), to_json(changed));

  // A folder that cannot be made: a file stands where it would go.
  put(temp.path / "file", "x");
  const fs::path beneath = temp.path / "file" / "state.json";
  EXPECT_FALSE(write_store_file(changed, beneath.string()));
  EXPECT_TRUE(last_write_failed(beneath.string()));
  EXPECT_EQ(slurp(temp.path / "file"), "x");
}

// An entry under the temporary name that is not a plain file of ours: the save
// must neither write into what it points to nor give up.
struct TempEntry {
  const char* name;
  std::function<void(const fs::path& temp_file, const fs::path& victim)> make;
};
void PrintTo(const TempEntry& c, std::ostream* os) { *os << c.name; }

struct StoreTempEntry : StoreFiles, testing::WithParamInterface<TempEntry> {};

TEST_P(StoreTempEntry, IsReplacedNeverFollowed) {
  fs::create_directories(folder);
  const fs::path victim = temp.path / "victim";
  put(victim, "victim");
  set_mode(victim, 0644);
  const fs::path temp_file = folder / "state.tmp";
  GetParam().make(temp_file, victim);

  for (const char* token : {"first", "second"}) {
    Store store = sample_store();
    store.token = token;
    ASSERT_TRUE(write_store_file(store, state.string())) << token;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state))) << token;
    EXPECT_EQ(slurp(state), to_json(store)) << token;
    EXPECT_EQ(mode_of(state), 0600u) << token;
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_file))) << token;
    // Leave the entry for the second save too: it must not stop saving for good.
    GetParam().make(temp_file, victim);
  }
  EXPECT_EQ(slurp(victim), "victim");
  EXPECT_EQ(mode_of(victim), 0644u);
  EXPECT_FALSE(fs::exists(temp.path / "absent"));
}

#ifdef _WIN32
// Links need a privilege on Windows, and there are no FIFOs in the file system.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreTempEntry,
    testing::Values(TempEntry{"HardLink", [](const fs::path& t,
                                             const fs::path& v) { fs::create_hard_link(v, t); }},
                    TempEntry{"EmptyFolder",
                              [](const fs::path& t, const fs::path&) { fs::create_directory(t); }}),
    [](const testing::TestParamInfo<TempEntry>& info) { return std::string(info.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreTempEntry,
    testing::Values(TempEntry{"LinkToAFile", [](const fs::path& t,
                                                const fs::path& v) { fs::create_symlink(v, t); }},
                    TempEntry{"DanglingLink",
                              [](const fs::path& t, const fs::path& v) {
                                fs::create_symlink(v.parent_path() / "absent", t);
                              }},
                    TempEntry{"LinkToAFolder",
                              [](const fs::path& t, const fs::path& v) {
                                fs::create_symlink(v.parent_path(), t);
                              }},
                    TempEntry{"HardLink", [](const fs::path& t,
                                             const fs::path& v) { fs::create_hard_link(v, t); }},
                    TempEntry{"Fifo",
                              [](const fs::path& t, const fs::path&) {
                                ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0);
                              }},
                    TempEntry{"EmptyFolder",
                              [](const fs::path& t, const fs::path&) { fs::create_directory(t); }}),
    [](const testing::TestParamInfo<TempEntry>& info) { return std::string(info.param.name); });
#endif

#ifndef _WIN32
// Conditions a test cannot set in its own process (a file-size limit, a mount,
// another user) are set in a child, which reports through its exit code: 0
// passed, kSkipped could not set its condition up, anything else failed. The
// child says on stderr what failed; a hang ends it by its alarm.
constexpr int kSkipped = 77;

int in_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    std::_Exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int child_failed(const char* what) {
  std::fprintf(stderr, "child: %s\n", what);
  return 1;
}

int child_skipped(const char* why) {
  std::fprintf(stderr, "child cannot set up: %s (%s)\n", why, std::strerror(errno));
  return kSkipped;
}

// A store too large for the condition: one clip of 64 KB.
Store large_store() {
  Store store = sample_store();
  store.clips[0].text.assign(64 * 1024, 'x');
  return store;
}

struct SaveObstacle {
  const char* name;
  // Runs in the child: writes the small store to state and sets the condition up.
  std::function<int(const fs::path& folder, const fs::path& state)> set_up;
};
void PrintTo(const SaveObstacle& c, std::ostream* os) { *os << c.name; }

struct StoreSaveObstacle : StoreFiles, testing::WithParamInterface<SaveObstacle> {};

TEST_P(StoreSaveObstacle, FailsTheSaveNotTheProgramAndLeavesTheFile) {
  fs::create_directories(folder);
  const fs::path folder_path = folder;
  const fs::path state_path = state;
  const int code = in_child([&]() -> int {
    if (const int set_up = GetParam().set_up(folder_path, state_path); set_up != 0) return set_up;
    if (write_store_file(large_store(), state_path.string()))
      return child_failed("the save reported success");
    if (!last_write_failed(state_path.string())) return child_failed("the failure was not kept");
    if (slurp(state_path) != to_json(sample_store())) return child_failed("state.json changed");
    if (fs::exists(fs::symlink_status(folder_path / "state.tmp")))
      return child_failed("the temporary file was left");
    return 0;
  });
  if (code == kSkipped) GTEST_SKIP() << "the child could not set its condition up (see stderr)";
  EXPECT_EQ(code, 0) << "128 + n: the child died of signal n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreSaveObstacle,
    testing::Values(SaveObstacle{"FileSizeLimit",
                                 [](const fs::path&, const fs::path& state) {
                                   if (!write_store_file(sample_store(), state.string()))
                                     return child_failed("the small save failed");
                                   const rlimit limit{16 * 1024, 16 * 1024};
                                   if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                                     return child_skipped("setrlimit");
                                   return 0;
                                 }},
                    SaveObstacle{"FullDisk",
                                 [](const fs::path& folder, const fs::path& state) {
                                   if (::unshare(CLONE_NEWNS) != 0) return child_skipped("unshare");
                                   if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE,
                                               nullptr) != 0)
                                     return child_skipped("private mounts");
                                   if (::mount("tmpfs", folder.c_str(), "tmpfs", 0,
                                               "size=32k,mode=0700") != 0)
                                     return child_skipped("a small tmpfs");
                                   if (!write_store_file(sample_store(), state.string()))
                                     return child_failed("the small save failed");
                                   return 0;
                                 }},
                    SaveObstacle{"UnwritableFolder",
                                 [](const fs::path& folder, const fs::path& state) {
                                   if (!write_store_file(sample_store(), state.string()))
                                     return child_failed("the small save failed");
                                   // The other user must reach and read it; only the folder is
                                   // closed.
                                   ::chmod(folder.parent_path().c_str(), 0755);
                                   ::chmod(folder.parent_path().parent_path().c_str(), 0755);
                                   ::chmod(state.c_str(), 0644);
                                   ::chmod(folder.c_str(), 0555);
                                   // Root writes through 0555: the save is made as another user.
                                   if (::geteuid() == 0) {
                                     const gid_t nobody = 65534;
                                     if (::setgroups(0, nullptr) != 0 ||
                                         ::setresgid(nobody, nobody, nobody) != 0 ||
                                         ::setresuid(nobody, nobody, nobody) != 0)
                                       return child_skipped("another user");
                                   }
                                   return 0;
                                 }}),
    [](const testing::TestParamInfo<SaveObstacle>& info) { return std::string(info.param.name); });
#endif

#ifdef _WIN32
// A scanner that opens state.json for a moment (no delete sharing) makes the replace fail
// with a sharing error; the write waits it out instead of losing the change. A holder that
// never lets go still fails the write.
TEST_F(StoreFiles, ReplaceWaitsOutAnotherProgramHoldingTheFileBriefly) {
  ASSERT_TRUE(write_store_file(sample_store(), state.string()));
  Store changed = sample_store();
  changed.token = "other";
  auto hold = [&] {
    return CreateFileW(state.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE briefly = hold();
  ASSERT_NE(briefly, INVALID_HANDLE_VALUE);
  std::thread release([briefly] {
    Sleep(250);
    CloseHandle(briefly);
  });
  EXPECT_TRUE(write_store_file(changed, state.string()));
  release.join();
  EXPECT_EQ(slurp(state), to_json(changed));

  HANDLE forever = hold();
  ASSERT_NE(forever, INVALID_HANDLE_VALUE);
  changed.token = "third";
  EXPECT_FALSE(write_store_file(changed, state.string()));
  CloseHandle(forever);
  EXPECT_NE(slurp(state), to_json(changed));
}
#endif

TEST_F(StoreFiles, IdenticalSaveLeavesTheDiskAloneWhileTheFileIsOurs) {
  const Store store = sample_store();
  write_store_file(store, state.string());
  // A write would cut and then rename this marker; a skipped save leaves it.
  put(folder / "state.tmp", "marker");
  write_store_file(store, state.string());
  EXPECT_EQ(slurp(folder / "state.tmp"), "marker");

  Store changed = store;
  changed.clips[0].text = "changed";
  write_store_file(changed, state.string());
  EXPECT_FALSE(fs::exists(folder / "state.tmp"));
  EXPECT_EQ(slurp(state), to_json(changed));

  // Gone, or replaced behind our back: the same bytes are written again.
  fs::remove(state);
  write_store_file(changed, state.string());
  EXPECT_EQ(slurp(state), to_json(changed));
  const std::string foreign(to_json(changed).size(), ' ');
  put(folder / "other", foreign);
  fs::rename(folder / "other", state);
  write_store_file(changed, state.string());
  EXPECT_EQ(slurp(state), to_json(changed));
}

TEST_F(StoreFiles, FirstStartMakesANewStoreAndLaterStartsKeepIt) {
  const Loaded first = load_store(state.string());
  EXPECT_TRUE(first.firstRun);
  const std::string& id = first.store.deviceId;
  ASSERT_EQ(id.size(), 25u);
  EXPECT_TRUE(id.starts_with("desk-"));
  EXPECT_TRUE(std::all_of(id.begin() + 5, id.end(), [](char c) { return std::isalnum(c); }));
  EXPECT_TRUE(first.store.firstRunDone);
  EXPECT_EQ(first.store.settings, default_settings());
  EXPECT_EQ(slurp(state), to_json(first.store));
  EXPECT_TRUE(set_aside_copies().empty());

  const Loaded second = load_store(state.string());
  EXPECT_FALSE(second.firstRun);
  EXPECT_EQ(second.store, first.store);
}

TEST_F(StoreFiles, LoadLeavesAnOwnerOnlyFileInTheCurrentFormAlone) {
  Store current = sample_store();
  current.settings.pinLockMinutes = 1440;
  fs::create_directories(folder);
  put(state, to_json(current));
  set_mode(state, 0600);
  put(folder / "state.tmp", "marker");
  EXPECT_EQ(load_store(state.string()).store, current);
  EXPECT_EQ(slurp(folder / "state.tmp"), "marker");

  // One byte more than the current form is enough to rewrite it.
  put(state, to_json(current) + "\n");
  EXPECT_EQ(load_store(state.string()).store, current);
  EXPECT_FALSE(fs::exists(folder / "state.tmp"));
  EXPECT_EQ(slurp(state), to_json(current));

  // A wider mode is narrowed by the write.
  set_mode(state, 0644);
  EXPECT_EQ(load_store(state.string()).store, current);
  EXPECT_EQ(mode_of(state), 0600u);
  EXPECT_EQ(slurp(state), to_json(current));
}

TEST_F(StoreFiles, LoadRewritesTheFileInTableOrderWithoutUnknownKeys) {
  fs::create_directories(folder);
  put(state, R"({"zz":[1,{"a":2}],"settings":{"settingsRev":2,"hotkey":"Alt+V","old":1},)"
             R"("clips":[{"text":"t","createdAt":3,"clientId":"c","gone":true}],"deviceId":"d"})");
  const Loaded loaded = load_store(state.string());
  EXPECT_TRUE(loaded.firstRun);
  EXPECT_EQ(loaded.store.deviceId, "d");
  ASSERT_EQ(loaded.store.clips.size(), 1u);
  EXPECT_EQ(loaded.store.clips[0].text, "t");
  EXPECT_EQ(loaded.store.settings.hotkey, "Alt+V");
  const std::string written = slurp(state);
  EXPECT_EQ(written, to_json(loaded.store));
  EXPECT_EQ(written.find("gone"), std::string::npos);
  EXPECT_EQ(written.find("zz"), std::string::npos);
}

TEST_F(StoreFiles, LoadKeepsEveryClipOfALongUnsortedFile) {
  Store many;
  many.deviceId = "d";
  for (int i = 0; i < 300; ++i) many.clips.push_back(clip(std::to_string(i), "t", i));
  many.firstRunDone = true;
  fs::create_directories(folder);
  put(state, to_json(many));
  set_mode(state, 0600);
  put(folder / "state.tmp", "marker");
  EXPECT_EQ(load_store(state.string()).store.clips, many.clips);
  EXPECT_EQ(slurp(folder / "state.tmp"), "marker");  // already in the current form

  // One clip far down the file in another order of keys: read alike, rewritten.
  std::string moved = to_json(many);
  const std::string in_order = R"({"clientId":"250","text":"t")";
  moved.replace(moved.find(in_order), in_order.size(), R"({"text":"t","clientId":"250")");
  put(state, moved);
  EXPECT_EQ(load_store(state.string()).store.clips, many.clips);
  EXPECT_EQ(slurp(state), to_json(many));
}

struct Normalised {
  const char* name;
  std::string storeFields;  // members after "deviceId"
  void (*check)(const Store&);
};

void PrintTo(const Normalised& c, std::ostream* os) { *os << c.name; }

class StoreLoadNormalises : public StoreFiles, public testing::WithParamInterface<Normalised> {};

TEST_P(StoreLoadNormalises, Settings) {
  fs::create_directories(folder);
  put(state, R"({"deviceId":"desk-keep")" + GetParam().storeFields + "}");
  const Loaded loaded = load_store(state.string());
  EXPECT_EQ(loaded.store.deviceId, "desk-keep");
  GetParam().check(loaded.store);
  EXPECT_EQ(slurp(state), to_json(loaded.store));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreLoadNormalises,
    testing::Values(
        Normalised{"NoSettingsKey", "",
                   [](const Store& s) { EXPECT_EQ(s.settings, default_settings()); }},
        Normalised{"MissingRevisionResetsTheHotkeyOnly",
                   R"(,"settings":{"hotkey":"Alt+V","language":"tl","syncEnabled":false})",
                   [](const Store& s) {
                     EXPECT_EQ(s.settings.hotkey, "Ctrl+Shift+Z");
                     EXPECT_EQ(s.settings.settingsRev, 2u);
                     EXPECT_EQ(s.settings.language, "tl");
                     EXPECT_FALSE(s.settings.syncEnabled);
                   }},
        Normalised{"RevisionOneMigrates", R"(,"settings":{"hotkey":"Alt+V","settingsRev":1})",
                   [](const Store& s) {
                     EXPECT_EQ(s.settings.hotkey, "Ctrl+Shift+Z");
                     EXPECT_EQ(s.settings.settingsRev, 2u);
                   }},
        Normalised{"LaterRevisionKeepsTheHotkey",
                   R"(,"settings":{"hotkey":"Alt+V","settingsRev":7})",
                   [](const Store& s) {
                     EXPECT_EQ(s.settings.hotkey, "Alt+V");
                     EXPECT_EQ(s.settings.settingsRev, 7u);
                   }},
        Normalised{"ChoicesAreCaseSensitive",
                   R"(,"settings":{"settingsRev":2,"language":"TL","tilesView":"List",)"
                   R"("openTab":"Clips","background":"Strong"})",
                   [](const Store& s) {
                     EXPECT_EQ(s.settings.language, "en");
                     EXPECT_EQ(s.settings.tilesView, "tiles");
                     EXPECT_EQ(s.settings.openTab, "tiles");
                     EXPECT_EQ(s.settings.background, "light");
                   }},
        Normalised{"ValidChoicesStay",
                   R"(,"settings":{"settingsRev":2,"language":"tl","tilesView":"list",)"
                   R"("openTab":"clips","background":"clear","pinLockMinutes":1440})",
                   [](const Store& s) {
                     EXPECT_EQ(s.settings.language, "tl");
                     EXPECT_EQ(s.settings.tilesView, "list");
                     EXPECT_EQ(s.settings.openTab, "clips");
                     EXPECT_EQ(s.settings.background, "clear");
                     EXPECT_EQ(s.settings.pinLockMinutes, 1440u);
                   }},
        Normalised{"LockMinutesCapped", R"(,"settings":{"pinLockMinutes":5000})",
                   [](const Store& s) { EXPECT_EQ(s.settings.pinLockMinutes, 1440u); }},
        Normalised{"PinEnabledNeedsAHash", R"(,"settings":{"pinEnabled":true})",
                   [](const Store& s) { EXPECT_FALSE(s.settings.pinEnabled); }},
        Normalised{"PinEnabledWithAHashStays", R"(,"pinHash":"ab","settings":{"pinEnabled":true})",
                   [](const Store& s) { EXPECT_TRUE(s.settings.pinEnabled); }}),
    [](const testing::TestParamInfo<Normalised>& info) { return std::string(info.param.name); });

TEST_F(StoreFiles, EmptyDeviceIdIsMadeAndTheRestKept) {
  fs::create_directories(folder);
  put(state, R"({"deviceId":"","token":"tok","firstRunDone":true,"clips":[)" + kClip + "]}");
  const Loaded loaded = load_store(state.string());
  EXPECT_FALSE(loaded.firstRun);
  EXPECT_EQ(loaded.store.deviceId.size(), 25u);
  EXPECT_EQ(loaded.store.token, "tok");
  EXPECT_EQ(loaded.store.clips.size(), 1u);
}

TEST_F(StoreFiles, UnreadableFileIsSetAsideAndANewStoreTaken) {
  fs::create_directories(folder);
  const std::string bad = R"({"deviceId":"d","token":"secret","clips":[{"clientId":"c"}]})";
  put(state, bad);
  set_mode(state, 0644);
  const Loaded loaded = load_store(state.string());
  EXPECT_TRUE(loaded.firstRun);
  EXPECT_NE(loaded.store.deviceId, "d");
  EXPECT_TRUE(loaded.store.token.empty());
  EXPECT_EQ(slurp(state), to_json(loaded.store));
  const auto copies = set_aside_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(slurp(copies[0]), bad);
  EXPECT_EQ(mode_of(copies[0]), 0600u);
}

#ifndef _WIN32
TEST_F(StoreFiles, UnreadableLinkIsSetAsideWithoutChangingWhatItPointsTo) {
  fs::create_directories(folder);
  const fs::path victim = temp.path / "victim";
  put(victim, "not a store");
  fs::permissions(victim, fs::perms(0644));
  fs::create_symlink(victim, state);
  const Loaded loaded = load_store(state.string());
  EXPECT_TRUE(loaded.firstRun);
  EXPECT_EQ(slurp(victim), "not a store");
  EXPECT_EQ(mode_of(victim), 0644u);
  const auto copies = set_aside_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(fs::is_symlink(copies[0]));
  EXPECT_EQ(fs::read_symlink(copies[0]), victim);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
  EXPECT_EQ(slurp(state), to_json(loaded.store));
}

TEST_F(StoreFiles, FifoIsSetAsideWithoutHoldingUpTheStart) {
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo(state.c_str(), 0644), 0);
  const fs::path state_path = state;
  // In a child: a start that blocks in open() ends by the child's alarm.
  const int code = in_child([&] {
    const Loaded loaded = load_store(state_path.string());
    return loaded.firstRun && loaded.store.deviceId.size() == 25 ? 0 : 1;
  });
  ASSERT_EQ(code, 0) << "128 + n: the child died of signal n";
  const auto copies = set_aside_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(copies[0])));
  Store written;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
  ASSERT_TRUE(reads(slurp(state), &written));
  EXPECT_TRUE(written.firstRunDone);
}
#endif

TEST_F(StoreFiles, KeepsOnlyTheNewestThreeSetAsideCopies) {
  fs::create_directories(folder);
  for (int i = 0; i < 5; ++i) {
    put(state, "broken " + std::to_string(i));
    load_store(state.string());
  }
  const auto copies = set_aside_copies();
  ASSERT_EQ(copies.size(), 3u);
  std::vector<std::string> kept;
  for (const auto& copy : copies) kept.push_back(slurp(copy));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"broken 2", "broken 3", "broken 4"}));
}

// ------------------------------------------------------------------ failing saves

struct FailingSaves : testing::Test {
  test::BoardHarness board;
  fs::path blocker = board.dir / "state.tmp" / "keep";

  void block_saves() { fs::create_directories(blocker); }
  void unblock_saves() { fs::remove_all(blocker.parent_path()); }
  // A change the page asks for: save, then "state".
  void change(const char* view) {
    board.call("set_setting", std::string(R"({"key":"tilesView","value":")") + view + "\"}");
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> texts;
    for (const auto& e : board.fake.events_named("toast"))
      texts.push_back(nlohmann::json::parse(e.json).get<std::string>());
    return texts;
  }
  // The toast after the event, where it came in the order of events.
  bool toast_follows(const std::string& event) const {
    const auto events = board.fake.events();
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
      if (events[i].name == event && events[i + 1].name == "toast") return true;
    return false;
  }
  const std::vector<std::string> told{SAVE_FAILED};
};

TEST_F(FailingSaves, AreToldOnceWhenTheyStartAndAtEveryOpening) {
  block_saves();
  change("list");
  EXPECT_TRUE(board.shared().savesFailing.load());
  EXPECT_EQ(toasts(), told);
  EXPECT_TRUE(toast_follows("state"));  // sent after the locks are released, like "state"

  board.fake.clear_events();
  change("tiles");
  EXPECT_TRUE(toasts().empty()) << "told once, not at every change";

  for (int opening = 0; opening < 2; ++opening) {
    board.fake.clear_events();
    show_board(board.app);
    EXPECT_EQ(toasts(), told) << "opening " << opening;
    EXPECT_TRUE(toast_follows("opened")) << "opening " << opening;
    hide_board(board.app);
  }

  unblock_saves();
  board.fake.clear_events();
  change("list");
  EXPECT_FALSE(board.shared().savesFailing.load());
  show_board(board.app);
  EXPECT_TRUE(toasts().empty());
  EXPECT_TRUE(reads(slurp(board.dir / "state.json")));

  // A new run of failures is told again.
  block_saves();
  change("tiles");
  EXPECT_EQ(toasts(), told);
}

TEST_F(FailingSaves, FailureSeenWhileHiddenIsToldOnceAtTheOpening) {
  block_saves();
  EXPECT_FALSE(save_store(board.shared()));  // as the clipboard watcher does, without "state"
  EXPECT_TRUE(toasts().empty());
  show_board(board.app);
  EXPECT_EQ(toasts(), told);
}

TEST_F(FailingSaves, AFailedStartUpWriteIsKnownToShared) {
  block_saves();
  const std::string path = (board.dir / "state.json").string();
  const Loaded loaded = load_store(path);
  const Shared failing(loaded.store, path, "PC");
  EXPECT_TRUE(failing.savesFailing.load());
  EXPECT_TRUE(failing.saveFailureUntold.load());

  unblock_saves();
  ASSERT_TRUE(write_store_file(loaded.store, path));
  const Shared saving(loaded.store, path, "PC");
  EXPECT_FALSE(saving.savesFailing.load());
}

}  // namespace
}  // namespace qb
