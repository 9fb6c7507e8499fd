// Keycodes from keysyms: the lookups on small keymaps, then the server's own
// keymaps under real layouts on a private X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/keys.h"
#include "support/private_display.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace qb::lx {
namespace {

using Levels = std::vector<unsigned long>;
using Way = TypingKey::Way;

// A keymap from minCode 8 with the given keys at their codes; every other code is
// a key with a symbol of its own, so no spare code exists unless a test adds one.
KeyMap keymap(std::vector<std::pair<int, KeyDef>> keys, std::vector<int> spare = {}) {
  KeyMap map;
  map.minCode = 8;
  map.keys.assign(248, KeyDef{{{XK_F35}}});
  for (int code : spare) map.keys[code - 8] = KeyDef{};
  for (auto& [code, key] : keys) map.keys[code - 8] = key;
  return map;
}
KeyDef key(std::vector<Levels> groups) { return KeyDef{std::move(groups)}; }

const KeyDef US_V = key({{XK_v, XK_V}});
const KeyDef RU_EM = key({{XK_Cyrillic_em, XK_Cyrillic_EM}});
const KeyDef US_RU_V = key({{XK_v, XK_V}, {XK_Cyrillic_em, XK_Cyrillic_EM}});
const KeyDef RU_US_V = key({{XK_Cyrillic_em, XK_Cyrillic_EM}, {XK_v, XK_V}});

TEST(LinuxKeys, KeyGroupFollowsTheKeysOutOfRangeRule) {
  struct Case {
    std::size_t groups;
    KeyDef::OutOfRange rule;
    int redirect;
    int group;
    int expected;
  };
  using R = KeyDef::OutOfRange;
  for (const Case& c : std::vector<Case>{{2, R::Wrap, 0, 1, 1},
                                         {2, R::Wrap, 0, 2, 0},
                                         {2, R::Wrap, 0, 3, 1},
                                         {1, R::Wrap, 0, 1, 0},
                                         {2, R::Clamp, 0, 3, 1},
                                         {3, R::Redirect, 1, 3, 1},
                                         {2, R::Redirect, 5, 2, 0},
                                         {0, R::Wrap, 0, 2, 0}}) {
    KeyDef k;
    k.groups.assign(c.groups, Levels{XK_a});
    k.outOfRange = c.rule;
    k.redirectGroup = c.redirect;
    EXPECT_EQ(key_group(k, c.group), c.expected)
        << c.groups << " groups, rule " << static_cast<int>(c.rule) << ", group " << c.group;
  }
}

TEST(LinuxKeys, KeycodeForFindsTheKeyWhereverTheLayoutPutsIt) {
  // German: z and y change places.
  KeyMap de = keymap({{29, key({{XK_z, XK_Z}})}, {52, key({{XK_y, XK_Y}})}});
  EXPECT_EQ(keycode_for(de, XK_z), 29);
  EXPECT_EQ(keycode_for(de, XK_y), 52);
  // A key giving z only with Shift loses to one giving it without.
  KeyMap shifted = keymap({{20, key({{XK_a, XK_z}})}, {40, key({{XK_z, XK_Z}})}});
  EXPECT_EQ(keycode_for(shifted, XK_z), 40);
  // Only the second layout has Latin letters.
  KeyMap ru_us = keymap({{52, key({{XK_Cyrillic_ya}, {XK_z, XK_Z}})}});
  EXPECT_EQ(keycode_for(ru_us, XK_z), 52);
  // Russian alone: no z anywhere.
  EXPECT_EQ(keycode_for(keymap({{52, key({{XK_Cyrillic_ya}})}}), XK_z), std::nullopt);
  // Keys without symbols never match "no symbol".
  EXPECT_EQ(keycode_for(keymap({}, {93, 200}), NoSymbol), std::nullopt);
}

TEST(LinuxKeys, TypingKeyForVUnderEachLayout) {
  struct Case {
    const char* layout;
    KeyMap map;
    int group;
    TypingKey expected;
  };
  KeyDef one_group_v = US_V;
  KeyDef clamped_v = US_V;
  clamped_v.outOfRange = KeyDef::OutOfRange::Clamp;
  KeyDef v_with_shift_only = key({{XK_Cyrillic_em, XK_v}});
  std::vector<Case> cases = {
      {"us", keymap({{55, US_V}}, {93}), 0, {Way::Direct, 55, 0}},
      {"ru: a spare key, the highest",
       keymap({{55, RU_EM}}, {93, 248, 120}),
       0,
       {Way::Remap, 248, 0}},
      {"us,ru in us", keymap({{55, US_RU_V}}), 0, {Way::Direct, 55, 0}},
      {"us,ru in ru", keymap({{55, US_RU_V}}), 1, {Way::Group, 55, 0}},
      {"ru,us in ru", keymap({{55, RU_US_V}}), 0, {Way::Group, 55, 1}},
      {"ru,us in us", keymap({{55, RU_US_V}}), 1, {Way::Direct, 55, 0}},
      // A key of one group shows it in every group of the keyboard.
      {"one-group key, second group",
       keymap({{55, US_RU_V}, {200, one_group_v}}),
       1,
       {Way::Direct, 200, 0}},
      {"clamped key, second group",
       keymap({{55, US_RU_V}, {200, clamped_v}}),
       1,
       {Way::Direct, 200, 0}},
      {"v only with Shift is no v",
       keymap({{55, v_with_shift_only}}, {97}),
       0,
       {Way::Remap, 97, 0}},
      {"no v and no spare key", keymap({{55, RU_EM}}), 0, {Way::Absent, 0, 0}},
  };
  for (const Case& c : cases) {
    TypingKey got = typing_key_for(c.map, c.group, XK_v);
    EXPECT_EQ(got.way, c.expected.way) << c.layout;
    EXPECT_EQ(got.code, c.expected.code) << c.layout;
    EXPECT_EQ(got.group, c.expected.group) << c.layout;
  }
}

// ---- the server's keymaps ---------------------------------------------------------

std::optional<test::PrivateDisplay> xvfb;

class LinuxKeysOnServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb = test::start_private_display(); }
  static void TearDownTestSuite() { test::stop_private_display(xvfb); }
  void SetUp() override {
    if (!xvfb) GTEST_SKIP() << "needs Xvfb for a private X display";
    if (std::system("command -v setxkbmap >/dev/null") != 0) GTEST_SKIP() << "needs setxkbmap";
    d = XOpenDisplay(xvfb->name.c_str());
    ASSERT_NE(d, nullptr);
  }
  void TearDown() override {
    if (d) XCloseDisplay(d);
  }
  void layout(const std::string& name) {
    ASSERT_EQ(std::system(("setxkbmap -display " + xvfb->name + " " + name).c_str()), 0);
  }
  // What a client that connects now sees.
  int code_of(const char* name) {
    Display* fresh = XOpenDisplay(xvfb->name.c_str());
    if (!fresh) return -1;
    int code = XKeysymToKeycode(fresh, XStringToKeysym(name));
    XCloseDisplay(fresh);
    return code;
  }
  Display* d = nullptr;
};

TEST_F(LinuxKeysOnServer, ReadKeymapSeesTheLayoutLoadedWhileConnected) {
  layout("us");
  int us_z = code_of("z");
  int us_y = code_of("y");
  EXPECT_EQ(keycode_for(read_keymap(d), XK_z), us_z);
  layout("de");
  EXPECT_EQ(keycode_for(read_keymap(d), XK_z), us_y);
  EXPECT_EQ(keycode_for(read_keymap(d), XK_y), us_z);
  layout("ru");
  KeyMap ru = read_keymap(d);
  EXPECT_EQ(keycode_for(ru, XK_z), std::nullopt);
  TypingKey v = typing_key_for(ru, 0, XK_v);
  EXPECT_EQ(v.way, Way::Remap);
  // The spare key really has nothing on it.
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(v.code), 1, &per);
  for (int i = 0; i < per; ++i) EXPECT_EQ(syms[i], static_cast<KeySym>(NoSymbol));
  XFree(syms);
  layout("us,ru");
  KeyMap us_ru = read_keymap(d);
  EXPECT_EQ(typing_key_for(us_ru, 0, XK_v).way, Way::Direct);
  TypingKey in_ru = typing_key_for(us_ru, 1, XK_v);
  EXPECT_EQ(in_ru.way, Way::Group);
  EXPECT_EQ(in_ru.group, 0);
  layout("us");
}

}  // namespace
}  // namespace qb::lx
