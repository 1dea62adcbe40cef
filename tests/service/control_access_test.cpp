#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/control_access.h"
#include "service_fixture.h"

namespace {

using testing::HasSubstr;

TEST(ControlAccess, AddressesAreDottedIpv4WithAPort) {
  struct Case {
    std::string text;
    bool ok;
    std::string address;
    int port;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:9786", true, "127.0.0.1", 9786, true},
      {"127.10.20.30:0", true, "127.10.20.30", 0, true},
      {"0.0.0.0:80", true, "0.0.0.0", 80, false},
      {"192.0.2.7:65535", true, "192.0.2.7", 65535, false},
      {"128.0.0.1:1", true, "128.0.0.1", 1, false},
      {"127.0.0.1:70000", false, "", 0, false},
      {"127.0.0.1:-1", false, "", 0, false},
      {"127.0.0.1:", false, "", 0, false},
      {"127.0.0.1:80x", false, "", 0, false},
      {"127.0.0.1", false, "", 0, false},
      {"localhost:9786", false, "", 0, false},
      {"127.1:9786", false, "", 0, false},
      {":9786", false, "", 0, false},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<t_control_address> at = Control_ParseAddress(c.text, error);
    ASSERT_EQ(at.has_value(), c.ok) << c.text;
    if (!at) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(at->address, c.address);
    EXPECT_EQ(at->port, c.port);
    EXPECT_EQ(Control_IsLoopback(at->address), c.loopback) << c.text;
  }
}

TEST(ControlAccess, ATokenFileIsReadSafely) {
  TempDir dir;
  const std::string token = "Zm9vYmFyYmF6cXV4MTIzNDU2";
  struct Case {
    std::string content;
    mode_t mode;
    std::optional<std::string> token;
    std::string error;
  };
  const std::vector<Case> cases = {
      {token, 0600, token, ""},
      {"  " + token + "\r\n\n", 0640, token, ""},  // white space around it is no part of it
      {token, 0644, std::nullopt, "other users"},
      {token, 0602, std::nullopt, "other users"},
      {"", 0600, std::nullopt, "at least 16"},
      {" \n\t\n", 0600, std::nullopt, "at least 16"},
      {"short\n", 0600, std::nullopt, "at least 16"},
      {"two words of a token\n", 0600, std::nullopt, "one word"},
      {token + "\xC3\xA9", 0600, std::nullopt, "one word"},
  };
  for (const Case& c : cases) {
    const std::string path = WriteFile(dir.File("token"), c.content);
    ::chmod(path.c_str(), c.mode);
    std::string error;
    EXPECT_EQ(Control_ReadToken(path, error), c.token) << testing::PrintToString(c.content);
    EXPECT_THAT(error, HasSubstr(c.error));
  }
  for (const std::string& path : {dir.File("missing"), dir.File("")}) {
    std::string error;
    EXPECT_FALSE(Control_ReadToken(path, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ControlAccess, OnlyTheWholeTokenMatches) {
  const std::string token = "abcdefghijklmnop";
  const struct {
    std::string header;
    bool match;
  } cases[] = {
      {"Bearer abcdefghijklmnop", true},
      {"BEARER abcdefghijklmnop ", true},
      {"Bearer abcdefghijklmno", false},
      {"Bearer abcdefghijklmnopabcdefghijklmnop", false},
      {"Bearer abcdefghijklmnoP", false},
      {"Bearer ", false},
      {"Bearerabcdefghijklmnop", false},
      {"abcdefghijklmnop", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Control_TokenMatches(c.header, token), c.match) << c.header;
}

TEST(ControlAccess, HostsThatNameThisMachine) {
  const struct {
    std::string host;
    bool local;
  } cases[] = {
      {"127.0.0.1:9786", true},
      {"127.0.0.1", true},
      {"localhost:9786", true},
      {"[::1]:9786", true},
      {"192.0.2.3:80", true},
      {"evil.example:9786", false},
      {"localhost.evil.example", false},
      {"", false},
      {"[evil]:80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Control_IsLocalHost(c.host), c.local) << c.host;
}

}  // namespace
