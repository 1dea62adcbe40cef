// The srt:// form of the port cell: what it asks for, what it refuses, and
// the form it is shown in.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

#include "table/port_cell.h"
#include "table/srt_cell.h"

namespace {

TEST(SrtCell, FormsAndWhatTheyAskFor) {
  struct Case {
    const char* text;
    SrtMode mode;
    const char* host;
    std::int32_t port;
    std::int32_t latency_ms;
    std::int32_t maxconn;
    std::int32_t oheadbw;
  };
  const Case cases[] = {
      {"srt://127.0.0.1:9000", SrtMode::kCaller, "127.0.0.1", 9000, 120, 16, 25},
      {"srt://:9000", SrtMode::kListener, "", 9000, 120, 16, 25},
      {"SRT://:9000?latency=300&maxconn=3", SrtMode::kListener, "", 9000, 300, 3, 25},
      {"srt://10.0.0.010:1?mode=listener", SrtMode::kListener, "10.0.0.10", 1, 120, 16, 25},
      {"srt://lab-rx.example:5000?mode=rendezvous&oheadbw=50", SrtMode::kRendezvous,
       "lab-rx.example", 5000, 120, 16, 50},
      {"srt://192.0.2.1:65535?MODE=Caller&passphrase=0123456789&pbkeylen=32&streamid=a%26b",
       SrtMode::kCaller, "192.0.2.1", 65535, 120, 16, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const t_port_cell cell = PortCell_Parse(c.text);
    // A refused cell ends the test at once, since comparing its other fields would only add noise;
    // the parser's reason is printed instead.
    ASSERT_EQ(cell.error, PortCellError::kNone) << cell.why;
    EXPECT_TRUE(cell.srt);
    EXPECT_TRUE(cell.has_address);
    EXPECT_EQ(cell.srt_cell.mode, c.mode);
    EXPECT_EQ(cell.srt_cell.host, c.host);
    EXPECT_EQ(cell.port, c.port);
    EXPECT_EQ(cell.srt_cell.latency_ms, c.latency_ms);
    EXPECT_EQ(cell.srt_cell.maxconn, c.maxconn);
    EXPECT_EQ(cell.srt_cell.oheadbw, c.oheadbw);
  }
  // The last case is picked by its position, so a case inserted before it means this index has to
  // move too.
  const t_port_cell secret = PortCell_Parse(cases[5].text);
  EXPECT_EQ(secret.srt_cell.passphrase, "0123456789");
  EXPECT_EQ(secret.srt_cell.pbkeylen, 32);
  EXPECT_EQ(secret.srt_cell.streamid, "a&b");  // %-escapes read as in URLs
}

// Each case is matched by the part of the reason that names its rule, so the words around it may
// change. Several values sit just past a limit, such as 80 characters for a passphrase of at most
// 79. The last case is about the length of the whole cell: 30 characters up to "streamid=" plus
// 480 make 510, over the 499 allowed, though the stream id alone would fit.
TEST(SrtCell, RefusalsSayWhy) {
  struct Case {
    std::string text;
    const char* why_has;
  };
  const Case cases[] = {
      {"srt://127.0.0.1:9000?foo=1", "the option 'foo' is unknown"},
      {"srt://127.0.0.1:9000?latency", "has no value"},
      {"srt://127.0.0.1:9000?latency=1&latency=2", "given twice"},
      {"srt://127.0.0.1:9000?latency=-1", "'latency' must be 0 to 60000"},
      {"srt://127.0.0.1:9000?mode=push", "caller, listener or rendezvous"},
      {"srt://127.0.0.1:9000?passphrase=short", "10 to 79 characters"},
      {"srt://127.0.0.1:9000?passphrase=" + std::string(80, 'x'), "10 to 79 characters"},
      {"srt://127.0.0.1:9000?passphrase=0123456789&pbkeylen=20", "16, 24 or 32"},
      {"srt://127.0.0.1:9000?pbkeylen=16", "needs a passphrase"},
      {"srt://127.0.0.1:9000?passphrase=0123456789&passphrase_file=k", "not both"},
      {"srt://127.0.0.1:9000?oheadbw=2", "'oheadbw' must be 5 to 100"},
      {"srt://127.0.0.1:9000?maxconn=0", "'maxconn' must be 1 to 1000"},
      {"srt://127.0.0.1:9000?streamid=%zz", "broken %-escape"},
      {"srt://239.1.1.2:9000", "multicast"},
      {"srt://:9000?mode=caller", "a caller needs the host"},
      {"srt://:9000?mode=rendezvous", "a rendezvous needs the host"},
      {"srt://127.0.0.1:0", "1 to 65535"},
      {"srt://127.0.0.1", "HOST:PORT"},
      {"srt://bad_host!:9000", "no IPv4 address or host name"},
      {"srt://127.0.0.1:9000?streamid=" + std::string(480, 's'), "more than 499 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const t_port_cell cell = PortCell_Parse(c.text);
    EXPECT_EQ(cell.error, PortCellError::kSrt);
    EXPECT_NE(cell.why.find(c.why_has), std::string::npos) << cell.why;
  }
}

// The masking works on the raw text and does not depend on a successful parse. Whatever follows
// the key and its "=" up to the next "&" or the end becomes "***", and the key keeps its spelling.
// In "h&PASSPHRASE=0123456789:5000" the port disappears too, because only "&" ends a value.
TEST(SrtCell, DisplayFormHidesEveryPassphrase) {
  EXPECT_EQ(PortCell_DisplayForm("srt://h:1?passphrase=0123456789&latency=200"),
            "srt://h:1?passphrase=***&latency=200");
  EXPECT_EQ(PortCell_DisplayForm("srt://h:1?latency=200&PassPhrase=a%26bcdefghij"),
            "srt://h:1?latency=200&PassPhrase=***");
  // A broken cell is still hidden: it is shown in the error that refuses it.
  EXPECT_EQ(PortCell_DisplayForm("srt://h:1?passphrase=short&&passphrase=x"),
            "srt://h:1?passphrase=***&&passphrase=***");
  // Mistyped: no "?", no "://", the key in the host, spaces before "=".
  const std::pair<std::string_view, std::string_view> mistyped[] = {
      {"srt://h:1&passphrase=0123456789", "srt://h:1&passphrase=***"},
      {"srt:/h:1?passphrase=0123456789&latency=2", "srt:/h:1?passphrase=***&latency=2"},
      {"h&PASSPHRASE=0123456789:5000", "h&PASSPHRASE=***"},
      {"srt://h:1?passphrase =0123456789?x", "srt://h:1?passphrase =***"},
      {"passphrase=0123456789", "passphrase=***"},
      {"srt://h:1?passphrase=", "srt://h:1?passphrase=***"},
  };
  for (const auto& [cell, shown] : mistyped) EXPECT_EQ(PortCell_DisplayForm(cell), shown);
  // The key has to match as a whole: passphrase_file holds a path, which stays readable.
  EXPECT_EQ(PortCell_DisplayForm("srt://h:1?passphrase_file=/k"), "srt://h:1?passphrase_file=/k");
  EXPECT_EQ(PortCell_DisplayForm("udp://239.1.1.2:5000"), "udp://239.1.1.2:5000");
  EXPECT_EQ(PortCell_DisplayForm("5000"), "5000");
}

#ifndef _WIN32  // who may read a file is a POSIX mode here
constexpr auto kDetailed = PassphraseFileCheck::kDetailed;

// One path goes through a series of states, and the order matters: the first refusal must come
// before the good read, as only then does an empty passphrase show that nothing was handed out.
TEST(SrtCell, PassphraseFileMustBeTheOwnersAlone) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("srt_key_" + std::to_string(::getpid()));
  {
    std::ofstream(path) << "a-passphrase-of-some-length\n";
  }
  std::string passphrase;
  ::chmod(path.c_str(), 0644);
  EXPECT_NE(SrtCell_ReadPassphraseFile(path.string(), passphrase, kDetailed).find("may be read by others"),
            std::string::npos);
  EXPECT_TRUE(passphrase.empty());
  ::chmod(path.c_str(), 0600);
  // The line end after the passphrase is not part of it.
  EXPECT_EQ(SrtCell_ReadPassphraseFile(path.string(), passphrase, kDetailed), "");
  EXPECT_EQ(passphrase, "a-passphrase-of-some-length");
  {
    std::ofstream(path) << "short\n";
  }
  // Rewriting an existing file keeps its mode 0600, so this read gets past the permission check
  // and fails on the length alone.
  EXPECT_NE(SrtCell_ReadPassphraseFile(path.string(), passphrase, kDetailed).find("10 to 79"),
            std::string::npos);
  // Removing the file first makes the missing case, then frees the name for mkfifo, which fails on
  // a name that exists.
  std::filesystem::remove(path);
  EXPECT_NE(SrtCell_ReadPassphraseFile(path.string(), passphrase, kDetailed).find("does not exist"),
            std::string::npos);
  // A pipe would hold the start until someone wrote to it.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_NE(SrtCell_ReadPassphraseFile(path.string(), passphrase, kDetailed).find("is no file"),
            std::string::npos);
  std::filesystem::remove(path);
}

// A player others reach reads only its own user's files, and every refusal
// is one text that tells nothing of the file.
TEST(SrtCell, OwnerOnlyPassphraseFileRefusesAlike) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("srt_keys_" + std::to_string(::getpid()));
  std::filesystem::create_directory(dir);
  // The mode is set by chmod after writing, because the mode of a newly created file depends on
  // the umask of the process.
  const auto file = [&dir](const char* name, const char* text, mode_t mode) {
    const std::filesystem::path path = dir / name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path.string();
  };
  const std::string good = file("good", "a-passphrase-of-some-length\n", 0600);
  const std::string foreign = file("foreign", "a-passphrase-of-some-length\n", 0600);
  // Giving a file to another user needs privileges; the group argument -1 leaves the group alone.
  // Without them the missing path stands in for the foreign file, so the list below keeps its
  // length and the test still passes.
  const bool chowned = ::chown(foreign.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0;
  const std::string refused[] = {
      file("open", "a-passphrase-of-some-length\n", 0644), file("short", "short\n", 0600),
      (dir / "missing").string(), dir.string(), chowned ? foreign : (dir / "missing").string()};
  std::string passphrase;
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    // The whole text is compared, not a part of it, so that no refusal can differ from another
    // except in the path.
    EXPECT_EQ(SrtCell_ReadPassphraseFile(path, passphrase, PassphraseFileCheck::kOwnerOnly),
              "'" + path + "' cannot be used as a passphrase file");
    // The refused paths run before the good one because they share this string, which a successful
    // read fills.
    EXPECT_TRUE(passphrase.empty());
  }
  EXPECT_EQ(SrtCell_ReadPassphraseFile(good, passphrase, PassphraseFileCheck::kOwnerOnly), "");
  EXPECT_EQ(passphrase, "a-passphrase-of-some-length");
  // The user's own player reads what the user may read, and says why it does not.
  if (chowned) {
    EXPECT_EQ(SrtCell_ReadPassphraseFile(foreign, passphrase, kDetailed), "");
  } else {
    std::cout << "[ NOTE     ] a file of another user needs root to make\n";
  }
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
