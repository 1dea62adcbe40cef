// The host's output settings in the settings file.

#include <gtest/gtest.h>

#include "table/output_settings.h"
#include "table/settings.h"
#include "table_fakes.h"

namespace {

using table_test::Harness;

// Settings travel as extra lines behind the nine fixed ones, and only those that differ from their
// defaults are written. Going back to the defaults must therefore remove lines written earlier,
// not just stop adding them.
TEST(OutputSettings, ComeBackFromTheSettingsFileAfterItsNineLines) {
  Harness run;
  Combo_SetIp(run.model, "192.0.2.1");
  const std::string nine_lines = Ini_Format(run.model.state);
  // Defaults are not written: a file that never had them stays as it was.
  OutputSettings_ToExtras(t_output_settings{}, run.model.state.settings_extras);
  EXPECT_EQ(Ini_Format(run.model.state), nine_lines);

  // All five fields are moved off their defaults, since one left alone would have no line to
  // check.
  t_output_settings set;
  set.ttl = 8;
  set.multicast_interface = "Ethernet 2";
  set.dscp = 34;
  set.loop = false;
  set.rtp = true;
  OutputSettings_ToExtras(set, run.model.state.settings_extras);
  const std::string text = Ini_Format(run.model.state);
  EXPECT_EQ(text, nine_lines +
                      "output.ttl=8\noutput.dscp=34\noutput.interface=Ethernet 2\n"
                      "output.loop=0\noutput.rtp=1\n");
  // A second harness makes sure that the values come from the text and not from state left in the
  // first.
  Harness next;
  Ini_LoadText(next.model, text, "/p");
  EXPECT_EQ(OutputSettings_FromExtras(next.model.state.settings_extras), set);

  // Back to the defaults: the lines go again.
  OutputSettings_ToExtras(t_output_settings{}, run.model.state.settings_extras);
  EXPECT_EQ(Ini_Format(run.model.state), nine_lines);
}

// Numbers must be plain digits within range, so " 8", "3x" and "+5" are refused, and switches take
// exactly 0 or 1, so "00" and "yes" are too. A refused value leaves its default in force.
TEST(OutputSettings, ValuesOutOfRangeKeepTheirDefaults) {
  for (const char* text : {"output.ttl=0\noutput.dscp=64\noutput.loop=no\noutput.rtp=2\n",
                           "output.ttl=256\noutput.dscp=-1\noutput.loop=\noutput.rtp=yes\n",
                           "output.ttl= 8\noutput.dscp=3x\noutput.loop=00\n",
                           "output.ttl=99999999999\noutput.dscp=+5\n"}) {
    Harness h;
    // The prefix is exactly nine lines, eight of them empty, which makes the settings start on the
    // tenth, where extras are read.
    Ini_LoadText(h.model, std::string("105\n\n\n\n\n\n\n\n\n") + text, "/p");
    EXPECT_EQ(OutputSettings_FromExtras(h.model.state.settings_extras), t_output_settings{})
        << text;
  }
  struct Case {
    t_output_settings settings;
    const char* problem;
  };
  t_output_settings ttl;
  ttl.ttl = 0;
  t_output_settings dscp;
  dscp.dscp = 64;
  t_output_settings name;
  // A line break in the name would split its line in the settings file in two.
  name.multicast_interface = "eth\n0";
  for (const Case& c : {Case{{}, ""}, Case{ttl, "The multicast TTL must be 1 to 255, not 0."},
                        Case{dscp, "The DSCP class must be 0 to 63, not 64."},
                        Case{name,
                             "The name of the multicast interface must be one line of at "
                             "most 499 bytes."}}) {
    EXPECT_EQ(OutputSettings_Check(c.settings), c.problem);
    // Even when settings that fail the check are stored anyway, reading them back gives the
    // defaults.
    t_extras extras;
    OutputSettings_ToExtras(c.settings, extras);
    EXPECT_EQ(OutputSettings_FromExtras(extras), t_output_settings{}) << c.problem;
  }
}

TEST(OutputSettings, SummaryNamesWhatDiffersFromTheDefaults) {
  // Applies one change to fresh defaults, so the summary names that change alone.
  const auto summary = [](auto change) {
    t_output_settings s;
    change(s);
    return OutputSettings_Summary(s);
  };
  EXPECT_EQ(summary([](t_output_settings&) {}), "");
  EXPECT_EQ(summary([](t_output_settings& s) {
              s.ttl = 8;
              s.dscp = 34;
              s.multicast_interface = "eth1";
              s.rtp = true;
            }),
            "TTL 8 \u00b7 DSCP 34 \u00b7 via eth1 \u00b7 RTP");
  EXPECT_EQ(summary([](t_output_settings& s) { s.loop = false; }), "no loop");
  EXPECT_EQ(summary([](t_output_settings& s) { s.dscp = 46; }), "DSCP 46");
}

}  // namespace
