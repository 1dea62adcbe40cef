#pragma once
// Recording view, scripted dialogs and a temporary directory for the table tests.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "table/table_model.h"

namespace table_test {

/// Records every drawing call and keeps the table as it would be displayed.
class RecordingView final : public TableView {
 public:
  struct Cells {
    std::string mark, alias, file, port;
    t_rgb background;
  };

  void InsertRow(int row) override {
    events.push_back("insert " + std::to_string(row));
    ASSERT_GE(row, 1);
    ASSERT_LE(row, static_cast<int>(table.size()) + 1);
    table.insert(table.begin() + (row - 1), Cells{});
  }
  void ShowRow(const t_main_gui_table_row& r) override {
    events.push_back("show " + std::to_string(r.row));
    ASSERT_GE(r.row, 1);
    ASSERT_LE(r.row, static_cast<int>(table.size()));
    Cells& c = table[static_cast<std::size_t>(r.row - 1)];
    c.mark = r.selected ? "selected" : "not selected";
    c.alias = r.alias;
    c.file = r.ts_file;
    c.port = r.port;
  }
  void DeleteRow(int row) override {
    events.push_back("delete " + std::to_string(row));
    ASSERT_GE(row, 1);
    ASSERT_LE(row, static_cast<int>(table.size()));
    table.erase(table.begin() + (row - 1));
  }
  void ColourRow(int row, t_rgb background) override {
    events.push_back("colour " + std::to_string(row) + " " + std::to_string(background.r));
    ASSERT_GE(row, 1);
    ASSERT_LE(row, static_cast<int>(table.size()));
    table[static_cast<std::size_t>(row - 1)].background = background;
  }
  void SetTableVisible(bool v) override {
    events.push_back(v ? "table shown" : "table hidden");
    visible = v;
  }
  void SetSaveDeleteEnabled(bool enabled) override {
    events.push_back(enabled ? "buttons enabled" : "buttons dimmed");
    buttons_enabled = enabled;
  }
  void SetTitle(std::string_view t) override { title = t; }

  /// Events of one kind ("show", "delete", ...).
  int Count(std::string_view kind) const {
    int n = 0;
    for (const auto& e : events) n += e.rfind(kind, 0) == 0;
    return n;
  }

  std::vector<std::string> events;
  std::vector<Cells> table;
  bool visible = true;
  bool buttons_enabled = false;
  std::string title;
};

/// Answers dialogs from scripts; an unscripted dialog fails the test.
class ScriptedDialogs final : public TableDialogs {
 public:
  std::optional<std::string> SelectFile(const t_file_selection& s) override {
    selections.push_back(s);
    if (file_answers.empty()) {
      ADD_FAILURE() << "unexpected file dialog: " << s.title;
      return std::nullopt;
    }
    auto answer = file_answers.front();
    file_answers.pop_front();
    return answer;
  }
  bool AskYesNo(std::string_view title, std::string_view text) override {
    EXPECT_EQ(title, "Orvane Tavrel");
    questions.emplace_back(text);
    if (yes_no_answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return false;
    }
    bool a = yes_no_answers.front();
    yes_no_answers.pop_front();
    return a;
  }
  SaveChoice AskSaveChanges(std::string_view title, std::string_view text) override {
    EXPECT_EQ(title, "Orvane Tavrel");
    questions.emplace_back(text);
    if (save_answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return SaveChoice::kCancel;
    }
    const SaveChoice a = save_answers.front();
    save_answers.pop_front();
    return a;
  }
  int AskTwoButtons(std::string_view title, std::string_view text, std::string_view first,
                    std::string_view second) override {
    EXPECT_EQ(title, "Orvane Tavrel");
    two_button_questions.push_back({std::string(text), std::string(first), std::string(second)});
    if (two_button_answers.empty()) {
      ADD_FAILURE() << "unexpected two-button question";
      return 0;
    }
    int a = two_button_answers.front();
    two_button_answers.pop_front();
    return a;
  }
  void ShowMessage(std::string_view title, std::string_view text) override {
    EXPECT_EQ(title, "Orvane Tavrel");
    messages.emplace_back(text);
  }

  std::deque<std::optional<std::string>> file_answers;
  std::deque<bool> yes_no_answers;
  std::deque<SaveChoice> save_answers;
  std::deque<int> two_button_answers;
  std::vector<t_file_selection> selections;
  std::vector<std::string> questions;
  std::vector<std::vector<std::string>> two_button_questions;
  std::vector<std::string> messages;
};

/// A model wired to a recorder, scripted dialogs and a combo box in memory.
struct Harness {
  RecordingView view;
  ScriptedDialogs dialogs;
  MemoryIpCombo combo;
  TableModel model{view, dialogs, combo};

  /// The display shows exactly the rows, numbered and coloured in turn.
  void ExpectDisplayMatchesRows() const {
    const auto& rows = model.state.rows;
    ASSERT_EQ(view.table.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i + 1));
      EXPECT_EQ(rows[i].row, static_cast<int>(i) + 1);
      EXPECT_EQ(view.table[i].alias, rows[i].alias);
      EXPECT_EQ(view.table[i].file, rows[i].ts_file);
      EXPECT_EQ(view.table[i].port, rows[i].port);
      EXPECT_EQ(view.table[i].background, RowBackground(static_cast<int>(i) + 1));
    }
  }
};

inline t_main_gui_table_row Row(std::string alias, std::string file, std::string port) {
  t_main_gui_table_row r;
  r.alias = std::move(alias);
  r.ts_file = std::move(file);
  r.port = std::move(port);
  return r;
}

/// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    m_path = std::filesystem::temp_directory_path() /
             ("tavrel-table-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(m_path);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::string File(std::string_view name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A file of exactly `bytes` bytes (sparse where the system allows).
inline void MakeFileOfSize(const std::filesystem::path& path, std::uintmax_t bytes) {
  WriteBytes(path, "");
  std::filesystem::resize_file(path, bytes);
}

#ifndef _WIN32
/// The account file permissions are tried as: "nobody" for root, who may
/// write anything; anyone else is subject to them already.
inline const passwd* UnprivilegedAccount() {
  return geteuid() == 0 ? getpwnam("nobody") : getpwuid(geteuid());
}

/// Gives `path` to that account.
inline void GiveToUnprivileged(const std::filesystem::path& path) {
  const passwd* account = UnprivilegedAccount();
  ASSERT_NE(account, nullptr);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), account->pw_uid, account->pw_gid), 0) << path;
  }
}

/// Runs `body` in a child process that is killed after `seconds`, so that a
/// hang fails the test instead of stalling it; failures in `body` fail the
/// test. With `unprivileged`, the child first becomes UnprivilegedAccount().
inline void InChild(const std::function<void()>& body, bool unprivileged = false,
                    unsigned seconds = 20) {
  // The child inherits the failures the test has so far; only its own count.
  const auto failures = [] {
    const ::testing::TestResult& result =
        *::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < result.total_part_count(); ++i) n += result.GetTestPartResult(i).failed();
    return n;
  };
  const int failures_before = failures();
  EXPECT_EXIT(
      {
        alarm(seconds);
        if (unprivileged && geteuid() == 0) {
          const passwd* account = UnprivilegedAccount();
          if (account == nullptr || setgroups(0, nullptr) != 0 || setgid(account->pw_gid) != 0 ||
              setuid(account->pw_uid) != 0) {
            std::_Exit(2);
          }
        }
        body();
        std::exit(failures() > failures_before ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace table_test
