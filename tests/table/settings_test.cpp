#include <gtest/gtest.h>

#include "platform/session_info.h"
#include "platform/text_limits.h"
#include "table/settings.h"
#include "table_fakes.h"

namespace {

using table_test::Harness;
using table_test::ReadBytes;
using table_test::TempDir;
using table_test::WriteBytes;

std::vector<std::string> History(const Harness& h) {
  return {h.model.state.ip_history.begin(), h.model.state.ip_history.end()};
}

TEST(ComboSetIp, KeepsFiveNewestFirstWithoutDuplicates) {
  Harness h;
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) Combo_SetIp(h.model, ip);
  EXPECT_EQ(History(h), (std::vector<std::string>{"10.0.0.3", "10.0.0.2", "10.0.0.1", "", ""}));
  EXPECT_EQ(h.combo.Items(), (std::vector<std::string>{"10.0.0.3", "10.0.0.2", "10.0.0.1"}));
  EXPECT_EQ(h.combo.CurrentText(), "10.0.0.3");

  Combo_SetIp(h.model, "10.0.0.1");  // already listed: moves to the top
  EXPECT_EQ(History(h), (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.2", "", ""}));
  EXPECT_EQ(h.combo.Items(), (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.2"}));

  Combo_SetIp(h.model, "10.0.0.1");  // already on top: nothing moves
  EXPECT_EQ(h.combo.Items(), (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.2"}));

  for (const char* ip : {"10.0.0.4", "10.0.0.5"}) Combo_SetIp(h.model, ip);
  EXPECT_EQ(History(h),
            (std::vector<std::string>{"10.0.0.5", "10.0.0.4", "10.0.0.1", "10.0.0.3", "10.0.0.2"}));
  Combo_SetIp(h.model, "10.0.0.6");  // the sixth drops the oldest
  EXPECT_EQ(History(h),
            (std::vector<std::string>{"10.0.0.6", "10.0.0.5", "10.0.0.4", "10.0.0.1", "10.0.0.3"}));
  EXPECT_EQ(h.combo.Items(), History(h));
  Combo_SetIp(h.model, "10.0.0.3");  // the oldest moves up from the bottom
  EXPECT_EQ(History(h),
            (std::vector<std::string>{"10.0.0.3", "10.0.0.6", "10.0.0.5", "10.0.0.4", "10.0.0.1"}));
  EXPECT_EQ(h.combo.Items(), History(h));
  EXPECT_EQ(h.combo.CurrentText(), "10.0.0.3");
}

// The history holds what a start would send to, in its plain form: a typing
// error never reaches the list or the settings file.
TEST(ComboSetIp, TakesOnlyAddressesTheStartAccepts) {
  struct Case {
    std::string text;
    const char* taken;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"192.0.2.7", "192.0.2.7"},
      {" 192.0.2.007", "192.0.2.7"},
      {"192.0.2.010:5000", "192.0.2.10"},
      {"127.0.0.256", nullptr},
      {"192.0.2", nullptr},
      {"host", nullptr},
      {"", nullptr},
      {std::string(150, '1'), nullptr},
  };
  for (const Case& c : cases) {
    Harness h;
    Combo_SetIp(h.model, "10.0.0.1");
    h.combo.SetText(c.text);  // what the user typed stays in the box
    EXPECT_EQ(Combo_SetIp(h.model, c.text), c.taken ? 1 : 0) << c.text;
    const std::vector<std::string> expected = c.taken
                                                  ? std::vector<std::string>{c.taken, "10.0.0.1"}
                                                  : std::vector<std::string>{"10.0.0.1"};
    EXPECT_EQ(h.combo.Items(), expected) << c.text;
    EXPECT_EQ(h.combo.CurrentText(), c.taken ? std::string(c.taken) : c.text);
  }
  Harness h;  // two spellings of one address are one entry
  Combo_SetIp(h.model, "192.0.2.7");
  Combo_SetIp(h.model, "192.0.2.007");
  EXPECT_EQ(h.combo.Items(), std::vector<std::string>{"192.0.2.7"});
}

TEST(ExtractIp, ReadsFourNumbersLikeScanf) {
  struct Case {
    const char* text;
    int result;
    const char* written;  // nullptr: the buffer stays as it was
  };
  for (const Case& c :
       {Case{" 192.0.2.010:5000", 1, "192.0.2.10"}, Case{"192.0.2.007", 1, "192.0.2.7"},
        Case{"127.0.0.1", 1, "127.0.0.1"}, Case{"192.0.2.256", 0, "192.0.2.256"},
        Case{"192.0.2", 0, nullptr}, Case{"192.0.2.1.5", 1, "192.0.2.1"},
        Case{"+1.+2.-0.3", 1, "1.2.0.3"}, Case{"1.2.3.-4", 0, "1.2.3.-4"},
        Case{"1. 2.\t3.\n4", 1, "1.2.3.4"}, Case{"1 .2.3.4", 0, nullptr}, Case{"", 0, nullptr},
        Case{"a.b.c.d", 0, nullptr}, Case{"1.2.3.", 0, nullptr}, Case{"1.2.3.+", 0, nullptr},
        Case{"99999999999.1.1.1", 0, "2147483647.1.1.1"},
        Case{"-99999999999.1.1.1", 0, "-2147483648.1.1.1"}, Case{"0.0.0.0", 1, "0.0.0.0"},
        Case{"255.255.255.255", 1, "255.255.255.255"}}) {
    std::string ip = "unchanged";
    EXPECT_EQ(ParseDestinationIp(c.text, ip), c.result) << c.text;
    EXPECT_EQ(ip, c.written ? c.written : "unchanged") << c.text;
  }
}

TEST(ExtractIp, ReadsTheComboText) {
  Harness h;
  Combo_SetIp(h.model, "192.0.2.1");
  h.combo.SetText(" 10.0.0.09");
  std::string ip;
  EXPECT_EQ(Gui_ExtractIp(h.model, ip), 1);
  EXPECT_EQ(ip, "10.0.0.9");
}

// A dialog opens where the user last was for its kind, else at home: never in
// the program's own folder, which older settings files hold as the default.
TEST(DialogStartDir, TheLastFolderWhileItExistsElseHome) {
  TempDir dir;
  const std::string program = dir.File("bin");
  const std::string sets = dir.File("sets");
  std::filesystem::create_directories(program);
  std::filesystem::create_directories(sets);
  WriteBytes(dir.File("a.trp"), "x");
  struct Case {
    std::string stored;
    std::string start;
  };
  const std::string home = dir.File("home");
  for (const Case& c :
       {Case{sets, sets}, Case{sets + "/", sets + "/"}, Case{"", home},
        Case{dir.File("gone"), home}, Case{dir.File("a.trp"), home}, Case{program, home},
        Case{program + "/.", home}, Case{dir.File("sets/../bin"), home}}) {
    EXPECT_EQ(Dialog_StartDir(c.stored, program, home), c.start) << c.stored;
  }
  // The program's folder as this system reports it counts as none too.
  EXPECT_EQ(Dialog_StartDir(platform::ProgramDirectory()), platform::HomeDirectory());
}

TEST(IniFilename, FromTheLoginName) {
  struct Case {
    std::optional<std::string> login;
    const char* file;
  };
  const std::vector<Case> cases = {
      {"alice", "alice.ini"},
      {std::nullopt, "default.ini"},
      {"", "default.ini"},
      {std::string(97, 'u'), nullptr},
      {std::string(98, 'u'), "default.ini"},
      {"../etc/x", "default.ini"},
      {"a/b", "default.ini"},
      {"a\\b", "default.ini"},
      {"..", "default.ini"},
      {"x..y", "default.ini"},
      {"c:x", "default.ini"},
      {"a*b", "default.ini"},
      {"a\nb", "default.ini"},
      {"j.doe", "j.doe.ini"},
      {"DOMAIN user", "DOMAIN user.ini"},
  };
  for (const Case& c : cases) {
    const std::string expected = c.file ? c.file : *c.login + ".ini";
    EXPECT_EQ(Ini_FilenameFor(c.login), expected) << c.login.value_or("(none)");
  }
  const std::string own = Ini_GetFilename();
  EXPECT_TRUE(own.ends_with(".ini"));
  EXPECT_EQ(own.find('/'), std::string::npos);
}

TEST(IniFormat, PinsTheNineLines) {
  t_table_state s;
  s.last_set_dir = "/sets";
  s.last_import_dir = "D:\\cfg";
  s.last_ts_dir = "/ts";
  s.ip_history = {"Z", "Y", "X", "", ""};
  EXPECT_EQ(Ini_Format(s), "105\n/sets\nD:\\cfg\n/ts\n\n\nX\nY\nZ\n");
}

class IniFiles : public ::testing::Test {
 protected:
  std::string File() const { return dir.File("user.ini"); }
  TempDir dir;
  Harness h;
};

TEST_F(IniFiles, FirstStartGivesTheDefaults) {
  Ini_Load(h.model, File(), "/opt/tavrel");
  EXPECT_EQ(h.combo.Items(), (std::vector<std::string>{"127.0.0.1", "198.51.100.1", "192.0.2.1"}));
  EXPECT_EQ(h.combo.CurrentText(), "127.0.0.1");
  EXPECT_EQ(h.model.state.last_set_dir, "/opt/tavrel");
  EXPECT_EQ(h.model.state.last_import_dir, "/opt/tavrel");
  EXPECT_EQ(h.model.state.last_ts_dir, "/opt/tavrel");
}

TEST_F(IniFiles, RoundTrip) {
  Ini_Load(h.model, File(), "/opt/tavrel");
  Harness run;
  for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) Combo_SetIp(run.model, ip);
  run.model.state.last_set_dir = "/sets";
  run.model.state.last_import_dir = "/cfg";
  run.model.state.last_ts_dir = "/ts";
  Ini_Save(run.model.state, File());
  EXPECT_EQ(ReadBytes(File()), "105\n/sets\n/cfg\n/ts\n\n\n10.0.0.1\n10.0.0.2\n10.0.0.3\n");

  Harness next;
  Ini_Load(next.model, File(), "/opt/tavrel");
  EXPECT_EQ(next.combo.Items(), (std::vector<std::string>{"10.0.0.3", "10.0.0.2", "10.0.0.1"}));
  EXPECT_EQ(next.combo.CurrentText(), "10.0.0.3");
  EXPECT_EQ(History(next), History(run));
  EXPECT_EQ(next.model.state.last_set_dir, "/sets");
  EXPECT_EQ(next.model.state.last_import_dir, "/cfg");
  EXPECT_EQ(next.model.state.last_ts_dir, "/ts");
}

TEST_F(IniFiles, AddressLines) {
  struct Case {
    std::string text;
    std::vector<std::string> combo;
  };
  const std::vector<std::string> defaults = {"127.0.0.1", "198.51.100.1", "192.0.2.1"};
  const std::vector<Case> cases = {
      {"105\nd\nd\nd\n10.0.0.1\n\n\n\n10.0.0.2\n", {"10.0.0.2", "10.0.0.1"}},
      {"105\nd\nd\nd\n\n\n\n\n\n", defaults},
      {"105\r\nd\r\nd\r\nd\r\n\r\n\r\n1.1.1.1\r\n2.2.2.2\r\n3.3.3.3\r\n",
       {"3.3.3.3", "2.2.2.2", "1.1.1.1"}},
      {"105\nd\nd\nd\n1.0.0.1\n1.0.0.2\n1.0.0.3\n1.0.0.4\n1.0.0.5\n1.0.0.6\n",
       {"1.0.0.5", "1.0.0.4", "1.0.0.3", "1.0.0.2", "1.0.0.1"}},  // a sixth line is not read
      {"105\nd\nd\nd\n10.0.0.1\n10.0.0.1\n", {"10.0.0.1"}},
      {"105\nd\nd\n", defaults},
      {"", defaults},
      {"105\nd\nd\nd\n10.0.0.1" + std::string(300, ' ') + "\n", {"10.0.0.1"}},
      // What an earlier version let in: passed over, and alone it leaves the defaults.
      {"105\nd\nd\nd\n10.0.0.1\n127.0.0.256\n\n\n\n", {"10.0.0.1"}},
      {"105\nd\nd\nd\n127.0.0.256\nhost\n\n\n\n", defaults},
  };
  for (const Case& c : cases) {
    Harness fresh;
    WriteBytes(File(), c.text);
    Ini_Load(fresh.model, File(), "/p");
    EXPECT_EQ(fresh.combo.Items(), c.combo) << c.text;
  }
}

TEST_F(IniFiles, DirectoryLines) {
  WriteBytes(File(), "105\n/sets\n\n/ts\n");
  Ini_Load(h.model, File(), "/p");
  EXPECT_EQ(h.model.state.last_set_dir, "/sets");
  EXPECT_EQ(h.model.state.last_import_dir, "/p");  // empty line: the default stays
  EXPECT_EQ(h.model.state.last_ts_dir, "/ts");
  EXPECT_EQ(h.combo.ItemCount(), 3);
}

// Address lines longer than their field: the cut must leave what a save
// writes and a load reads back alike (inputs a fuzzer found).
TEST_F(IniFiles, CutAddressesSurviveASave) {
  for (const auto& entry : std::filesystem::directory_iterator(TAVREL_FUZZ_REGRESSIONS "/settings")) {
    SCOPED_TRACE(entry.path().filename().string());
    Harness first;
    Ini_Load(first.model, entry.path(), "/p");
    Ini_Save(first.model.state, File());
    Harness again;
    Ini_Load(again.model, File(), "/p");
    EXPECT_EQ(History(again), History(first));
    for (const std::string& ip : History(first)) {
      EXPECT_LE(ip.size(), kIpMaxChars);
      if (!ip.empty()) {
        EXPECT_NE(ip.back(), '\r');
      }
    }
  }
}

TEST_F(IniFiles, AnUnreadableFileGivesTheDefaults) {
  std::filesystem::create_directory(File());  // exists, but is no file
  Ini_Load(h.model, File(), "/p");
  EXPECT_EQ(h.combo.ItemCount(), 3);
  EXPECT_EQ(h.model.state.last_set_dir, "/p");
}

// Extras go after the nine settings lines: the 1.05 reader, which reads nine,
// gets every setting as before; this version gets the extras back.
TEST_F(IniFiles, ExtrasFollowTheNineLinesAndComeBack) {
  Harness run;
  for (const char* ip : {"10.0.0.1", "10.0.0.2"}) Combo_SetIp(run.model, ip);
  run.model.state.last_ts_dir = "/ts";
  const std::string nine_lines = Ini_Format(run.model.state);
  run.model.state.settings_extras.Set("window", "10,20,800,600");
  run.model.state.settings_extras.Set("ttl", "8");
  run.model.state.settings_extras.Set("bad key", "x");  // not a key the file can hold
  Ini_Save(run.model.state, File());
  EXPECT_EQ(ReadBytes(File()), nine_lines + "window=10,20,800,600\nttl=8\n");

  Harness next;
  Ini_Load(next.model, File(), "/p");
  EXPECT_EQ(next.model.state.settings_extras, run.model.state.settings_extras);
  EXPECT_EQ(History(next), History(run));
  EXPECT_EQ(next.model.state.last_ts_dir, "/ts");

  // Lines that are no pair are passed over; a short file has no extras.
  for (const auto& [text, extras] : std::vector<std::pair<std::string, std::size_t>>{
           {"105\nd\nd\nd\n\n\n\n\n10.0.0.1\nnot a pair\n=x\nk=v=w\n", 1},
           {"105\nd\nd\nd\n10.0.0.1\nk=v\n", 0}}) {
    Harness fresh;
    WriteBytes(File(), text);
    Ini_Load(fresh.model, File(), "/p");
    EXPECT_EQ(fresh.model.state.settings_extras.items.size(), extras) << text;
  }
  EXPECT_EQ(next.model.state.settings_extras.Get("missing", "fallback"), "fallback");
}

// A key written twice by hand counts as its last line, and one line is saved
// back; the recent sets are a list and keep every line.
TEST_F(IniFiles, ARepeatedKeyKeepsItsLastValueAndListsKeepEveryLine) {
  WriteBytes(File(), "105\nd\nd\nd\n\n\n\n\n10.0.0.1\nttl=4\nrecent_set=/a.brn\nttl=8\n"
                     "recent_set=/b.brn\n");
  Harness run;
  Ini_Load(run.model, File(), "/p");
  EXPECT_EQ(run.model.state.settings_extras.Get("ttl"), "8");
  EXPECT_EQ(run.model.state.settings_extras.All("recent_set"),
            (std::vector<std::string>{"/a.brn", "/b.brn"}));
  Ini_Save(run.model.state, File());
  const std::string saved = ReadBytes(File());
  EXPECT_EQ(saved.find("ttl=4"), std::string::npos) << saved;
  EXPECT_NE(saved.find("ttl=8"), std::string::npos) << saved;
}

TEST_F(IniFiles, SavingFailsSilentlyAndKeepsTheOldFile) {
  WriteBytes(File(), "old");
  Ini_Save(h.model.state, dir.File("missing/user.ini"));
  EXPECT_EQ(ReadBytes(File()), "old");
  Ini_Save(h.model.state, File());
  EXPECT_EQ(ReadBytes(File()), "105\n\n\n\n\n\n\n\n\n");
}

}  // namespace
