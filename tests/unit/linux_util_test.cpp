// The Linux layer's pure pieces: no display needed.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux/util.h"
#include "support/opener_cases.h"

namespace qb::lx {
namespace {

// Checks the Linux helper functions with fixed inputs and expected outputs, inside the test
// process and without starting a host. The cases cover text that crosses a boundary, such as
// hand-over messages, autostart entries, addresses and clipboard bytes, and also pixel scaling,
// key names and the embedded page files. The tests share no data of their own, but the XDG test
// changes the process environment.
TEST(LinuxHandover, RoundTripsArgumentsThatAreNotPlainText) {
  std::vector<std::string> args = {"/usr/bin/Quillboard", "--hidden", "a \"quoted\" arg",
                                   "line\nbreak", ""};
  auto h = parse_handover(frame_handover(args, "/home/ana/some dir"));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->args, args);
  EXPECT_EQ(h->cwd, "/home/ana/some dir");

  // Bytes that are not UTF-8 must not stop the hand-over.
  auto bad = parse_handover(frame_handover({"x\xff"}, "/"));
  ASSERT_TRUE(bad);
  // The count is what matters here; the invalid byte itself need not come back unchanged.
  EXPECT_EQ(bad->args.size(), 1u);
}

TEST(LinuxHandover, RejectsMalformedMessages) {
  // In order: empty, cut off, not an object, no cwd, no args, a number among the arguments, args
  // not a list, cwd not a string.
  for (const char* m :
       {"", "{", "[]", "{\"args\":[]}", "{\"cwd\":\"/\"}", "{\"args\":[1],\"cwd\":\"/\"}",
        "{\"args\":\"x\",\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":7}"}) {
    EXPECT_FALSE(parse_handover(m)) << m;
  }
}

TEST(LinuxAutostart, EntryStartsTheProgramWithItsArguments) {
  std::string e = autostart_entry("Quillboard Desktop", "/opt/q/Quillboard", {"--hidden"});
  EXPECT_EQ(e.rfind("[Desktop Entry]\n", 0), 0u);
  // The leading line break in the searched text proves that the key begins a line.
  EXPECT_NE(e.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(e.find("\nName=Quillboard Desktop\n"), std::string::npos);
  EXPECT_NE(e.find("\nExec=/opt/q/Quillboard --hidden\n"), std::string::npos);
}

TEST(LinuxAutostart, ExecQuotesPathsThatNeedIt) {
  // Exec values pass two layers of escaping. Quoting turns $ into \$, and the desktop file's
  // string rules double that backslash, so the file holds \\$. A percent sign is doubled because a
  // single one starts a field code.
  struct Case {
    std::string path;
    std::string exec;
  } cases[] = {
      {"/home/ana/My Apps/Quillboard", "Exec=\"/home/ana/My Apps/Quillboard\" --hidden\n"},
      {"/opt/$HOME/q",
       "Exec=\"/opt/\\\\$HOME/q\" --hidden\n"},  // \$ in the file, escaped once more
      {"/opt/100%/q", "Exec=\"/opt/100%%/q\" --hidden\n"},
  };
  for (const auto& c : cases) {
    std::string e = autostart_entry("Q", c.path, {"--hidden"});
    EXPECT_NE(e.find(c.exec), std::string::npos) << e;
  }
  // A name cannot add keys of its own.
  std::string e = autostart_entry("Q\nExec=evil", "/q", {});
  // The line break in the name must not survive as one, or the rest would be read as a key.
  EXPECT_EQ(e.find("\nExec=evil"), std::string::npos);
}

TEST(LinuxXdg, FoldersFollowTheVariablesElseHome) {
  // The steps build on each other through the environment: HOME supplies the fallback until the
  // last case, which removes both variables and expects no folder.
  setenv("HOME", "/home/ana", 1);
  setenv("QB_TEST_XDG", "/data/x", 1);
  EXPECT_EQ(xdg_dir("QB_TEST_XDG", ".local/share"), "/data/x");
  // Relative values are ignored, as the XDG rules say.
  setenv("QB_TEST_XDG", "relative/x", 1);
  EXPECT_EQ(xdg_dir("QB_TEST_XDG", ".local/share"), "/home/ana/.local/share");
  unsetenv("QB_TEST_XDG");
  EXPECT_EQ(xdg_dir("QB_TEST_XDG", ".config"), "/home/ana/.config");
  unsetenv("HOME");
  EXPECT_FALSE(xdg_dir("QB_TEST_XDG", ".config"));
}

TEST(LinuxOpener, OnlyWebMailAndPhoneAddresses) {
  for (const auto& c : test::kOpenerCases) EXPECT_EQ(url_allowed(c.url), c.allowed) << c.url;
}

TEST(LinuxClipboardText, CutAtNulAndMadeValid) {
  // Texts with a NUL are given their length, since a plain literal would end there. The split
  // literals stop "b" from being read as part of the hex escape \xff.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {std::string("ab\0cd", 5), "ab"},
      {std::string("\0", 1), ""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},                                       // invalid byte -> U+FFFD
      {"\xe2\x80!", "\xef\xbf\xbd\xef\xbf\xbd!"},  // a cut sequence: each byte replaced
  };
  for (const auto& c : cases) EXPECT_EQ(clipboard_text_from_bytes(c.bytes), c.text);
  // Latin-1 codes from 0x80 up become two bytes: 0xE9 gives 0xC3 0xA9.
  EXPECT_EQ(latin1_to_utf8("caf\xe9 \xa0"), "caf\xc3\xa9 \xc2\xa0");
}

TEST(LinuxCapture, DownscaleAveragesBoxesAndSetsAlpha) {
  // 6 x 3 pixels, padded rows: the left 3x3 block dark, the right block light.
  const int w = 6, h = 3, stride = w * 4 + 8;
  // A row is 6 x 4 + 8 = 32 bytes. The filler 0xEE stays in the padding, so code that ignored the
  // stride would get wrong means.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[y * stride + x * 4];
      std::uint8_t v = x < 3 ? static_cast<std::uint8_t>(10 + y) : 200;
      p[0] = v;                                 // blue
      p[1] = static_cast<std::uint8_t>(v / 2);  // green
      p[2] = 0;                                 // red
      p[3] = 0;                                 // X leaves this byte undefined
    }
  auto c = downscale_third(px.data(), w, h, stride);
  ASSERT_EQ(c.width, 2);
  ASSERT_EQ(c.height, 1);
  // Two pixels of four bytes each.
  ASSERT_EQ(c.bgra.size(), 8u);
  EXPECT_EQ(c.bgra[0], 11);  // mean of 10, 11, 12
  EXPECT_EQ(c.bgra[1], 5);   // mean of 5, 5, 6 rounded
  EXPECT_EQ(c.bgra[3], 255);
  // Exactly the light block's value, so nothing of the dark block leaked across the edge.
  EXPECT_EQ(c.bgra[4], 200);
  EXPECT_EQ(c.bgra[7], 255);
}

TEST(LinuxCapture, TinyAreasGiveOnePixel) {
  // Two divided by three is zero in whole numbers, so the size must be raised to one. With equal
  // bytes the mean is 90 however the box is cut.
  std::vector<std::uint8_t> px(2 * 2 * 4, 90);
  auto c = downscale_third(px.data(), 2, 2, 8);
  EXPECT_EQ(c.width, 1);
  EXPECT_EQ(c.height, 1);
  EXPECT_EQ(c.bgra[0], 90);
}

TEST(LinuxPickerLocale, TheUsersOwnWhenOfThePagesLanguageElseOneOfItThenTheOwn) {
  using List = std::vector<std::string>;
  const List tagalog = {"fil_PH.UTF-8", "fil_PH.utf8", "tl_PH.UTF-8", "tl_PH.utf8"};
  auto then = [](List list, const std::string& own) {
    list.push_back(own);
    return list;
  };
  struct Case {
    const char* page;
    const char* own;
    List want;
  } cases[] = {
      {"fil", "en_GB.UTF-8", then(tagalog, "en_GB.UTF-8")},
      {"tl-PH", "C.UTF-8", then(tagalog, "C.UTF-8")},
      {"fil", "fil_PH.UTF-8", {"fil_PH.UTF-8"}},
      {"fil", "tl_PH.utf8", {"tl_PH.utf8"}},
      {"en", "en_GB.UTF-8", {"en_GB.UTF-8"}},  // its own week start and names kept
      {"EN-us", "fil_PH.UTF-8", {"C.UTF-8", "C", "fil_PH.UTF-8"}},
      {"en", "de_DE.UTF-8@euro", {"C.UTF-8", "C", "de_DE.UTF-8@euro"}},
      {"ar", "de_DE.UTF-8", {"de_DE.UTF-8"}},
      {"", "de_DE.UTF-8", {"de_DE.UTF-8"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(picker_time_locales(c.page, c.own), c.want) << c.page << " on " << c.own;
}

// The page's language reaches the calling thread's time names alone: the process's locale
// may not change while other threads run, and those threads keep the user's.
TEST(LinuxPickerLocale, OnlyTheCallingThreadTakesThePagesLanguage) {
  ASSERT_TRUE(setlocale(LC_TIME, "C"));  // English already, yet not C.UTF-8: a change shows
  const auto time_codeset = [] { return std::string(nl_langinfo(_NL_TIME_CODESET)); };
  const std::string before = time_codeset();
  const std::string letters = nl_langinfo(CODESET);

  follow_page_language("en");
  EXPECT_EQ(time_codeset(), "UTF-8") << "the C.UTF-8 time names on this thread";
  EXPECT_EQ(nl_langinfo(CODESET), letters) << "only the time category changes";
  std::string elsewhere;
  std::thread([&] { elsewhere = time_codeset(); }).join();
  EXPECT_EQ(elsewhere, before) << "another thread's time locale changed";
  EXPECT_STREQ(setlocale(LC_TIME, nullptr), "C") << "the process's time locale changed";

  follow_page_language("ar");  // no better one: the user's own again
  EXPECT_EQ(time_codeset(), before);
  uselocale(LC_GLOBAL_LOCALE);
}

TEST(LinuxKeys, ShortcutKeysMapToKeysyms) {
  // Letters become lower case, named keys match in either case, and function keys run from F1 to
  // F35, with F0 and F36 refused below.
  struct Case {
    const char* key;
    const char* sym;
  } cases[] = {{"Z", "z"},   {"v", "v"},     {"Space", "space"},  {"SPACE", "space"}, {"7", "7"},
               {"F1", "F1"}, {"f35", "F35"}, {"Enter", "Return"}, {",", "comma"}};
  for (const auto& c : cases)
    EXPECT_EQ(keysym_name(c.key), std::optional<std::string>(c.sym)) << c.key;
  for (const char* bad : {"", "F0", "F36", "Hyper", "ZZ", "\xc3\xa9"})
    EXPECT_FALSE(keysym_name(bad)) << bad;
}

}  // namespace
}  // namespace qb::lx
