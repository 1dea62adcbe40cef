// Saving over a file that is already there: the save acts as writing in place
// would (links, mode, owner and permission as they were) without ever leaving
// the file half written.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <climits>
#include <filesystem>

#include "platform/file.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "table/title.h"
#include "table_fakes.h"

namespace {

namespace fs = std::filesystem;
using table_test::Harness;
using table_test::ReadBytes;
using table_test::Row;
using table_test::TempDir;
using table_test::WriteBytes;

int Entries(const fs::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

class FileSave : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(dir.path(), fs::perms(0755));
    Combo_SetIp(h.model, "127.0.0.1");
    Table_AddRow(h.model, Row("CH 001", "", "10000"));
    Gui_SetTableUnsaved(h.model);
    saved = StreamSet_Format("127.0.0.1", h.model.state.rows);
  }
  // The Save command onto `path`; true when it saved.
  bool Save(const fs::path& path) {
    h.dialogs.file_answers.push_back(path.string());
    return Table_Save(h.model) == 1;
  }
  TempDir dir;
  Harness h;
  std::string saved;
};

TEST_F(FileSave, KeepsHardLinksTogether) {
  const fs::path a = dir.path() / "a.brn";
  const fs::path b = dir.path() / "b.brn";
  WriteBytes(a, std::string(200, 'o'));  // longer than the new content
  fs::create_hard_link(a, b);
  ASSERT_TRUE(Save(a));
  EXPECT_EQ(ReadBytes(b), saved);
  EXPECT_TRUE(fs::equivalent(a, b));
#ifndef _WIN32  // MinGW's std::filesystem counts one link, whatever there are
  EXPECT_EQ(fs::hard_link_count(a), 2u);
#endif
  EXPECT_EQ(Entries(dir.path()), 2);
}

#ifndef _WIN32
// Modes, owners, symbolic links, FIFOs, resource limits and child processes
// are POSIX's.

using table_test::GiveToUnprivileged;
using table_test::InChild;

struct stat Stat(const fs::path& path) {
  struct stat st = {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST_F(FileSave, WritesThroughSymbolicLinksToTheirTarget) {
  fs::create_directory(dir.path() / "sets");
  const fs::path real = dir.path() / "sets" / "real.brn";
  WriteBytes(real, "old");
  fs::create_symlink("sets/real.brn", dir.path() / "link.brn");  // relative to its folder
  fs::create_symlink(dir.path() / "link.brn", dir.path() / "link2.brn");
  ASSERT_TRUE(Save(dir.path() / "link2.brn"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link2.brn"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.brn"));
  EXPECT_EQ(ReadBytes(real), saved);

  // A link to a file not there yet creates it, as writing in place would.
  fs::create_symlink("sets/new.brn", dir.path() / "ahead.brn");
  ASSERT_TRUE(Save(dir.path() / "ahead.brn"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "ahead.brn"));
  EXPECT_EQ(ReadBytes(dir.path() / "sets" / "new.brn"), saved);
  EXPECT_EQ(Entries(dir.path() / "sets"), 2);  // no temporary left

  fs::create_symlink("loop.brn", dir.path() / "loop.brn");
  EXPECT_FALSE(Save(dir.path() / "loop.brn"));
  EXPECT_EQ(h.dialogs.messages.size(), 1u);
}

// A disk that fills up midway (a file size limit here): the save fails with
// the system's reason, and the old file is there as it was, whole, with no
// temporary file left beside it - whether the save renames or writes in place.
TEST_F(FileSave, AWriteThatFailsMidwayKeepsTheOldFileWhole) {
  const std::string old(1000, 'o');
  const std::string big(64 * 1024, 'n');
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "hard-linked, written in place" : "renamed over");
    InChild([&] {
      const fs::path a = dir.path() / "a.brn";
      WriteBytes(a, old);
      if (linked) fs::create_hard_link(a, dir.path() / "b.brn");
      const int entries = Entries(dir.path());
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{16 * 1024, 16 * 1024};
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
      std::string error;
      EXPECT_FALSE(platform::SaveFile(a, big, error));
      EXPECT_EQ(error, std::generic_category().message(EFBIG));
      EXPECT_EQ(ReadBytes(a), old);
      EXPECT_EQ(Entries(dir.path()), entries);
    });
  }
}

TEST_F(FileSave, KeepsModeAndOwner) {
  const fs::path path = dir.path() / "set.brn";
  WriteBytes(path, "old");
  GiveToUnprivileged(path);  // when run as root, a file of somebody else
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const struct stat before = Stat(path);
  ASSERT_TRUE(Save(path));
  const struct stat after = Stat(path);
  EXPECT_EQ(ReadBytes(path), saved);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

TEST_F(FileSave, NamesAtTheLengthLimit) {
  const fs::path path = dir.path() / (std::string(NAME_MAX - 4, 'n') + ".brn");
  ASSERT_TRUE(Save(path));  // a new file
  ASSERT_TRUE(Save(path));  // over the old one
  EXPECT_EQ(ReadBytes(path), saved);
  EXPECT_EQ(Entries(dir.path()), 1);
}

TEST_F(FileSave, OnlyRegularFilesAreSavedOver) {
  const fs::path fifo = dir.path() / "fifo.brn";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  InChild([&] {
    EXPECT_FALSE(Save(fifo));
    ASSERT_EQ(h.dialogs.messages.size(), 1u);
    EXPECT_EQ(h.dialogs.messages[0], "Save configuration file:\nCould not save '" + fifo.string() +
                                         "'.\nNot a regular file");
  });
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Entries(dir.path()), 1);
}

TEST_F(FileSave, AReadOnlyFileIsRefusedWithTheSystemsReason) {
  const fs::path path = dir.path() / "set.brn";
  WriteBytes(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  GiveToUnprivileged(path);
  GiveToUnprivileged(dir.path());  // the folder itself takes new files
  InChild(
      [&] {
        EXPECT_FALSE(Save(path));
        ASSERT_EQ(h.dialogs.messages.size(), 1u);
        EXPECT_EQ(h.dialogs.messages[0], "Save configuration file:\nCould not save '" +
                                             path.string() + "'.\nPermission denied");
        EXPECT_EQ(h.model.state.table_unsaved, 1);
        Ini_Save(h.model.state, path);  // silently, but refused all the same
      },
      true);
  EXPECT_EQ(ReadBytes(path), "old");
  EXPECT_EQ(Stat(path).st_mode & 07777, 0444u);
  EXPECT_EQ(Entries(dir.path()), 1);
}

TEST_F(FileSave, AFolderThatTakesNoNewFileGetsItsFilesWrittenInPlace) {
  const fs::path set = dir.path() / "set.brn";
  const fs::path ini = dir.path() / "user.ini";
  WriteBytes(set, std::string(200, 'o'));
  WriteBytes(ini, "old");
  GiveToUnprivileged(set);
  GiveToUnprivileged(ini);
  // Root's folder is closed to the child already; anyone else closes their own.
  if (geteuid() != 0) fs::permissions(dir.path(), fs::perms(0555));
  t_table_state settings;
  settings.ip_history[0] = "192.0.2.7";
  InChild(
      [&] {
        EXPECT_TRUE(Save(set));
        EXPECT_TRUE(h.dialogs.messages.empty());
        Ini_Save(settings, ini);
      },
      true);
  fs::permissions(dir.path(), fs::perms(0755));
  EXPECT_EQ(ReadBytes(set), saved);
  EXPECT_EQ(ReadBytes(ini), Ini_Format(settings));
  EXPECT_EQ(Entries(dir.path()), 2);
}

#endif  // _WIN32

}  // namespace
