// The port cell's forms, and where they go in the stream-set file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/number_text.h"
#include "table/port_cell.h"
#include "table/stream_set.h"
#include "table_fakes.h"

namespace {

using table_test::Row;

TEST(PortCell, FormsAndWhatTheyName) {
  struct Case {
    const char* text;
    PortCellError error;
    bool has_address;
    bool rtp;
    const char* address;
    std::int32_t port;
  };
  using E = PortCellError;
  const Case cases[] = {
      // A bare port reads like atoi, as it always did; 0 cannot be sent to.
      {"5000", E::kNone, false, false, "", 5000},
      {" 80", E::kNone, false, false, "", 80},
      {"1234abc", E::kNone, false, false, "", 1234},
      {"10.0.0.1", E::kNone, false, false, "", 10},  // no colon: still a port
      {"0", E::kPort, false, false, "", 0},
      {"65536", E::kPort, false, false, "", 0},
      {"", E::kPort, false, false, "", 0},
      {"-1", E::kPort, false, false, "", 0},
      // A destination of its own.
      {"239.1.1.2:5000", E::kNone, true, false, "239.1.1.2", 5000},
      {" 239.1.1.2:5000 ", E::kNone, true, false, "239.1.1.2", 5000},
      {"udp://239.1.1.2:5000", E::kNone, true, false, "239.1.1.2", 5000},
      {"udp://@239.1.1.2:5000", E::kNone, true, false, "239.1.1.2", 5000},
      {"UDP://10.0.0.7:1", E::kNone, true, false, "10.0.0.7", 1},
      {"rtp://239.1.1.2:65535", E::kNone, true, true, "239.1.1.2", 65535},
      {"rtp://@192.0.2.010:5004", E::kNone, true, true, "192.0.2.10", 5004},  // decimal, not octal
      {"239.1.1.256:5000", E::kAddress, true, false, "", 0},
      {"239.1.1:5000", E::kAddress, true, false, "", 0},
      {"239.1.1.2.3:5000", E::kAddress, true, false, "", 0},
      {"host:5000", E::kAddress, true, false, "", 0},
      {"1234:abc", E::kAddress, true, false, "", 0},
      {"udp://:5000", E::kAddress, true, false, "", 0},
      {"udp:// 239.1.1.2:5000", E::kAddress, true, false, "", 0},
      {"239.1.1.2:0", E::kPort, true, false, "", 0},
      {"239.1.1.2:65536", E::kPort, true, false, "", 0},
      {"239.1.1.2:50x", E::kPort, true, false, "", 0},
      {"rtp://239.1.1.2", E::kPort, true, true, "", 0},
      {"239.1.1.2:", E::kPort, true, false, "", 0},
      {"http://239.1.1.2:5000", E::kForm, true, false, "", 0},
      {"://239.1.1.2:5000", E::kForm, true, false, "", 0},
  };
  for (const Case& c : cases) {
    const t_port_cell cell = PortCell_Parse(c.text);
    EXPECT_EQ(cell.error, c.error) << "'" << c.text << "'";
    EXPECT_EQ(cell.has_address, c.has_address) << "'" << c.text << "'";
    EXPECT_EQ(cell.rtp, c.rtp) << "'" << c.text << "'";
    if (c.error == E::kNone) {
      EXPECT_EQ(cell.address, c.address) << c.text;
      EXPECT_EQ(cell.port, c.port) << c.text;
    }
  }
}

// An older reader takes the port field like atoi: "239.1.1.2:5000" would be
// port 239 of the box's address, so a set holds it in its udp:// form, which
// such a reader refuses (0, and not a text beginning with "0").
TEST(PortCell, AStreamSetHoldsAddressesInTheirUrlForm) {
  struct Case {
    const char* cell;
    const char* written;
  };
  const Case cases[] = {
      {"5000", "5000"},
      {"1234abc", "1234abc"},
      {"239.1.1.2:5000", "udp://239.1.1.2:5000"},
      {" 239.1.1.2:5000", "udp://239.1.1.2:5000"},
      {"udp://239.1.1.3:5000", "udp://239.1.1.3:5000"},
      {"udp://@239.1.1.4:5000", "udp://@239.1.1.4:5000"},
      {"rtp://239.1.1.5:5000", "rtp://239.1.1.5:5000"},
      {"1234:abc", "udp://1234:abc"},  // refused by us, and by an older reader too
  };
  // Like every field, at most 499 bytes.
  EXPECT_EQ(PortCell_FileForm(std::string(497, '1') + ":1"), "udp://" + std::string(493, '1'));
  std::vector<t_main_gui_table_row> rows;
  for (const Case& c : cases) {
    EXPECT_EQ(PortCell_FileForm(c.cell), c.written) << c.cell;
    rows.push_back(Row("CH " + std::to_string(rows.size() + 1), "", c.cell));
  }
  const std::string text = StreamSet_Format("127.0.0.1", rows);
  const auto set = StreamSet_Parse(text);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->rows.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(set->rows[i].port, cases[i].written);
    // The cell read back names what the typed one named.
    const t_port_cell typed = PortCell_Parse(rows[i].port);
    const t_port_cell read = PortCell_Parse(set->rows[i].port);
    EXPECT_EQ(read.error, typed.error) << rows[i].port;
    EXPECT_EQ(read.address, typed.address) << rows[i].port;
    EXPECT_EQ(read.port, typed.port) << rows[i].port;
    EXPECT_EQ(read.rtp, typed.rtp) << rows[i].port;
    // Written again, it stays as it is.
    EXPECT_EQ(PortCell_FileForm(set->rows[i].port), set->rows[i].port);
  }
}

// A set written now, read by the older rules: lines up to the first empty
// one, two commas and something after them make a row, its port as atoi
// reads it, accepted from 0 to 65535 (0 only as a text beginning with "0").
TEST(PortCell, ASetWrittenNowLosesNoRowToAnOlderReader) {
  std::vector<t_main_gui_table_row> rows = {
      Row("A", "a.trp", "5000"), Row("B", "b.trp", "239.1.1.2:5000"),
      Row("C", "", "rtp://239.1.1.3:5000"), Row("D", "d.trp", "udp://@239.1.1.4:5001")};
  rows[3].extras.Set("pacing", "pcr");
  const std::string text = StreamSet_Format("192.0.2.1", rows);
  struct OlderRow {
    std::string alias;
    bool port_accepted;
    std::int32_t port;
  };
  std::vector<OlderRow> read;
  std::size_t at = 0;
  for (int line = 1; at < text.size(); ++line) {
    const std::size_t end = text.find('\n', at);
    std::string l = text.substr(at, end - at);
    at = end + 1;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (line <= 5) continue;
    if (l.empty()) break;
    const std::size_t first = l.find(',');
    const std::size_t second = first == std::string::npos ? first : l.find(',', first + 1);
    if (second == std::string::npos || second + 1 == l.size()) continue;
    const std::string port = l.substr(second + 1);
    const std::int32_t value = TextToInt32(port);
    read.push_back(
        {l.substr(0, first), value >= 1 ? value <= 65535 : value == 0 && port[0] == '0', value});
  }
  ASSERT_EQ(read.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(read[i].alias, rows[i].alias);
  EXPECT_TRUE(read[0].port_accepted);
  EXPECT_EQ(read[0].port, 5000);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_FALSE(read[i].port_accepted) << rows[i].port;  // never port 239 of the box's address
  }
}

}  // namespace
