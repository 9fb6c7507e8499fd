// The log-on entry on disk: its mode whatever the umask and whatever was there before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux/lx.h"

namespace qb::lx {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses lstat so that a symbolic link is judged itself, not its target; the mask drops the file
// type and keeps the permission and set-id bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class LinuxAutostartFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/qb-autostart-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    home = tmpl;
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    host().config.identifier = "com.example.qbtest";
    host().config.product_name = "Autostart Test";
    host().config.autostart_args = {"--hidden"};
    folder = home / "autostart";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);  // as most desktops make it
    entry = folder / "com.example.qbtest.desktop";
    old_umask = umask(0);  // the widest: nothing the process asks for is taken away
  }
  void TearDown() override {
    // The umask belongs to the whole process; left at 0 it would open up files that later tests
    // create.
    umask(old_umask);
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(home);
  }
  void write(const fs::path& p, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // mode is set.
    std::ofstream(p) << "[Desktop Entry]\nExec=/tmp/other-program\n";
    chmod(p.c_str(), mode);
  }

  fs::path home, folder, entry;
  mode_t old_umask = 0;
};

TEST_F(LinuxAutostartFile, EntryIsOwnerWritableOnlyWhateverWasThereBefore) {
  struct Case {
    const char* name;
    bool entry_before;  // an earlier entry, open to everyone
    bool temp_before;   // a temporary file left by an interrupted write, open to everyone
  } cases[] = {
      {"fresh", false, false},
      {"replacing an entry", true, false},
      {"over a left-over temporary file", false, true},
      {"both", true, true},
  };
  LinuxAutostart autostart;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before leaves its entry behind, which would make "over a left-over temporary file"
    // start with one too. Removing a missing file is no error.
    fs::remove(entry);
    if (c.entry_before) write(entry, 0666);
    if (c.temp_before) write(entry.string() + ".tmp", 0666);
    ASSERT_TRUE(autostart.enable());
    // With the umask at 0, a file created with 0666 would stay 0666, and so would an old one
    // written over in place.
    EXPECT_EQ(mode_of(entry), 0644u);
    const std::string text = read_file(entry);
    EXPECT_NE(text.find("--hidden"), std::string::npos);
    EXPECT_EQ(text.find("other-program"), std::string::npos);
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
  }
}

// The link stands where the temporary file goes. Writing through it would change the target, and
// renaming it into place would make the entry a link.
TEST_F(LinuxAutostartFile, LeftOverTemporaryLinkIsNotWrittenThrough) {
  const fs::path target = home / "elsewhere.desktop";
  write(target, 0666);
  const std::string before = read_file(target);
  fs::create_symlink(target, entry.string() + ".tmp");
  ASSERT_TRUE(LinuxAutostart().enable());
  EXPECT_EQ(read_file(target), before);
  EXPECT_EQ(mode_of(entry), 0644u);
  EXPECT_FALSE(fs::is_symlink(entry));
}

}  // namespace
}  // namespace qb::lx
