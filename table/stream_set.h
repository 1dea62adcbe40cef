#pragma once
// The stream-set file (.brn): a whole stream table with its destination.
//
//   [Version]\r\n 1.05\r\n [DESTINATION IP]\r\n <address>\r\n [TABLE]\r\n
//   <alias>,<ts_file>,<port>\r\n   (one line per row)
//
//   (an empty line, then)
//   [EXTRAS]\r\n <row>,<key>=<value>\r\n   (one line per extra of a row)
//
// Fields are written as they stand, without quoting; only a port cell that
// names an address without a scheme is written in its udp:// form (see
// PortCell_FileForm). The extras come after the empty line that ends the
// table of an older reader, so that it loads the rows of a file written
// now without a lost or changed row. The reader accepts any three non-empty
// first lines and LF / CR LF / CR CR LF line ends. It reads a row line up to
// 1499 characters (three fields of 499 and their commas) and each field up to
// 499, skips lines without two commas, keeps rows whose file or port is
// empty, and stops at the first empty line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "table/table_model.h"
#include "table/text_file.h"

inline constexpr std::string_view kStreamSetFilter = "*.brn";
/// A row line as the writer writes it at most: three fields and two commas.
inline constexpr std::size_t kStreamSetRowMaxChars = 3 * kTextMaxChars + 2;
/// The transport-stream file dialogs' filters, the usual names first.
inline constexpr std::string_view kTsFileFilters =
    "Transport streams (*.trp *.ts *.m2ts *.mts *.tp);;All files (*)";
/// The endings of transport-stream file names, as the filters list them.
inline constexpr std::string_view kTsFileExtensions[] = {".trp", ".ts", ".m2ts", ".mts", ".tp"};

/// The name ends in one of kTsFileExtensions, in any letter case.
bool IsTsFileName(std::string_view name);

inline constexpr std::string_view kExtrasHeader = "[EXTRAS]";

/// The three texts of a row line, and the row's extras.
struct t_stream_set_entry {
  std::string alias;
  std::string ts_file;
  std::string port;
  t_extras extras = {};
  friend bool operator==(const t_stream_set_entry&, const t_stream_set_entry&) = default;
};

/// One line of the extras section: `row` (1-based, in the file's row order) and its pair.
struct t_row_extra {
  std::int32_t row = 0;
  std::string key;
  std::string value;
};

/// A whole file as read, without looking at the transport-stream files.
struct t_stream_set {
  std::optional<std::string> destination;  ///< line 4 when it holds an address
  std::vector<t_stream_set_entry> rows;
};

/// The file's bytes for a destination and rows.
std::string StreamSet_Format(std::string_view destination,
                             std::span<const t_main_gui_table_row> rows);

/// Writes the file with platform::SaveFile; false with the reason in `error`,
/// the old file untouched.
bool StreamSet_WriteFile(const std::filesystem::path& path, std::string_view destination,
                         std::span<const t_main_gui_table_row> rows, std::string& error);

/// Splits one table line at its first two commas, each field cut to 499
/// characters; false when the line holds no row (fewer than two commas).
bool StreamSet_ParseRow(std::string_view line, t_stream_set_entry& entry);

/// Reads a stream-set file from its lines: the header first, then the rows one
/// at a time, so that a table of any length passes through in little memory.
class StreamSetReader {
 public:
  explicit StreamSetReader(LineReader& lines) : m_lines(lines) {
    m_lines.SetMaxChars(kStreamSetRowMaxChars);
  }
  /// Lines 1-4. False when one of lines 1-3 is missing or empty (nothing is
  /// loaded then). `destination` gets line 4, cut at its first CR, only when
  /// it is an address the start accepts (ParseDestinationIp) and holds no
  /// comma. A line 3 reading [TABLE] means a file without destination section:
  /// its rows start at line 4, as they do when line 4 holds a row.
  bool ReadHeader(std::optional<std::string>& destination);
  /// The next row; false at the end of the file or at the first empty line.
  bool NextRow(t_stream_set_entry& entry);
  /// Once the rows are read: the next extra of the section after them;
  /// false when there is none (lines that are no extra are skipped).
  bool NextExtra(t_row_extra& extra);

 private:
  LineReader& m_lines;
  std::string m_line;
  bool m_lineUnread = false;  ///< m_line (line 4) is still to be parsed as a row
  bool m_ended = false;
  bool m_blank = false;     ///< the table ended at an empty line
  bool m_inExtras = false;  ///< the extras header has been read
};

/// A whole file from text; nullopt when its header is not accepted.
std::optional<t_stream_set> StreamSet_Parse(std::string_view text);

/// Size of the file in bytes, or -1 when there is no such regular file.
std::int64_t GetFileSizeBytes(std::string_view path);

/// Size in whole MiB, halves rounded up (524 288 bytes give 1), or -1 when
/// there is no such file.
std::int32_t GetFileSizeMb(std::string_view path);

/// A transport-stream file's size as the table and the RAM slide count it:
/// whole MiB with halves up, but at least 1 for a file that is not empty, since
/// a small stream plays as well as a large one; 0 for a missing or empty file.
std::int32_t TsFile_SizeMb(std::string_view path);

/// Assigns a transport-stream file to `row` (asking the user when `path` is
/// nullopt or empty). Returns 1 when the file exists and is not empty; then
/// `last_ts_dir` follows it. Returns 0 when the user cancels (row unchanged)
/// or the file is not usable (name kept, size 0).
int Table_CheckTs(TableModel& model, t_main_gui_table_row& row,
                  std::optional<std::string_view> path);

/// The user finished editing the alias of table row `row` (1-based). Returns 1
/// when the text is taken (the table is then modified); 0 for a text the file
/// cannot hold, a comma or a line break: the user is told and the old alias stays.
int Table_EditAlias(TableModel& model, int row, std::string_view text);

/// The same for the port, which may hold commas but no line break.
int Table_EditPort(TableModel& model, int row, std::string_view text);

/// Asks for a file name and writes the table with the newest history address.
/// Returns 1 when saved; a failure is shown to the user and keeps the table
/// marked as modified.
int Table_Save(TableModel& model);
/// Table_Save with a dialog titled `title`.
int Table_SaveAs(TableModel& model, std::string_view title);

/// The one message of a load that names every missing or empty file, as
/// many as fit and how many more.
std::string MissingFilesMessage(std::span<const std::string> files);

/// Loads a stream-set file: with nullopt it offers to save changes (a cancel
/// ends it) and asks for the file; with a path it loads that file directly.
void Table_Load(TableModel& model, std::optional<std::string_view> path);

/// Loads a stream set from `text`, read from the file `name` already: a
/// caller that has checked an open file reads the same file.
void Table_LoadText(TableModel& model, std::string_view text, std::string_view name);

/// Offers to save a modified table with Save, Discard and Cancel. True when
/// the caller may go on (nothing to save, saved, or discarded); false when the
/// user cancelled the question or the save dialog, or the save failed.
bool Table_CheckForSave(TableModel& model);
