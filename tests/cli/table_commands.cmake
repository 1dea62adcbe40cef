# tavrel-cli import and show on small generated files.
# Run as: cmake -DCLI=<[emulator;]tavrel-cli> -DWORK=<scratch dir> [-DWINDOWS=ON]
#         -P table_commands.cmake

include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# A Pendra configuration with one assignment on input A and two on input B.
file(WRITE "${WORK}/both.cfg"
  "CARRIER_TYPE2=QAM\r\nOUT_FREQ2=482E6\r\n"
  "STREAM_SOURCE3=ETHERNET INPUT A\r\nPORT_NUM3=6003\r\nRF_CARRIER3=2\r\n"
  "STREAM_SOURCE4=ETHERNET INPUT B\r\nPORT_NUM4=6004\r\nRF_CARRIER4=2\r\n"
  "STREAM_SOURCE5=ETHERNET INPUT B\r\nPORT_NUM5=6005\r\nRF_CARRIER5=2\r\n")

# Without --input it refuses and names both counts.
execute_process(COMMAND ${CLI} import "${WORK}/both.cfg" -o "${WORK}/refused.brn"
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
expect_equal("${rc}" "2" "import without --input")
expect_match("${err}" "input A: 1 assignment, input B: 2 assignments" "refusal message")
if(EXISTS "${WORK}/refused.brn")
  message(FATAL_ERROR "a refused import wrote a file")
endif()

# With --input B: the two rows of input B, exactly as the stream-set writer
# writes them, the second on the shared carrier counted on.
execute_process(COMMAND ${CLI} import "${WORK}/both.cfg" --input B --dest 127.0.0.1
  -o "${WORK}/b.brn" RESULT_VARIABLE rc OUTPUT_QUIET)
expect_equal("${rc}" "0" "import --input B")
file(READ "${WORK}/b.brn" written HEX)
string(HEX "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n[TABLE]\r\n482 MHz,,6004\r\n482 MHz (2),,6005\r\n" want)
expect_equal("${written}" "${want}" "bytes of b.brn")

# A channel configuration needs no --input; an address is written in its plain form.
file(WRITE "${WORK}/halvik.cfg"
  "PORT_NUM1=5001\nOUT_FREQ1=474E6\nALLOC_CHAN1=3\nDATA_SOURCE1=EXT\n")
execute_process(COMMAND ${CLI} import "${WORK}/halvik.cfg" --dest "192.0.2.010"
  -o "${WORK}/h.brn" RESULT_VARIABLE rc OUTPUT_QUIET)
expect_equal("${rc}" "0" "import of channels")
file(READ "${WORK}/h.brn" written HEX)
string(HEX "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n192.0.2.10\r\n[TABLE]\r\n474 MHz,,5001\r\n" want)
expect_equal("${written}" "${want}" "bytes of h.brn")

# Nothing usable: the instrument's message, no file.
file(WRITE "${WORK}/none.cfg" "PORT_NUM1=5001\n")
execute_process(COMMAND ${CLI} import "${WORK}/none.cfg" -o "${WORK}/none.brn"
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
expect_equal("${rc}" "1" "import without usable entries")
expect_match("${err}" "does not contain any valid streaming setting" "empty import message")

# show: one file found (250 040 bytes count as 1 MB), one missing, one row without file.
string(REPEAT "x" 250040 ts_bytes)
file(WRITE "${WORK}/a.trp" "${ts_bytes}")
file(WRITE "${WORK}/set.brn"
  "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n[TABLE]\r\n"
  "CH 001,${WORK}/a.trp,10000\r\nCH \"2\",${WORK}/missing.trp,10001\r\nCH 003,,10002\r\n\r\nCH 004,,1\r\n")
execute_process(COMMAND ${CLI} show "${WORK}/set.brn" --json
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
expect_equal("${rc}" "0" "show --json")
expect_match("${out}" "\"destination\":\"127.0.0.1\"" "destination")
expect_match("${out}" "\"row\":1,\"alias\":\"CH 001\",\"ts_file\":\"[^\"]*a.trp\",\"port\":\"10000\",\"size_mb\":1,\"found\":true" "row 1")
expect_match("${out}" "\"row\":2,\"alias\":\"CH \\\\\"2\\\\\"\",\"ts_file\":\"[^\"]*missing.trp\",\"port\":\"10001\",\"size_mb\":0,\"found\":false" "row 2")
expect_match("${out}" "\"row\":3,\"alias\":\"CH 003\",\"ts_file\":\"\",\"port\":\"10002\"" "row 3")
if("${out}" MATCHES "CH 004")
  message(FATAL_ERROR "show went past the empty line that ends the table")
endif()

execute_process(COMMAND ${CLI} show "${WORK}/set.brn" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
expect_equal("${rc}" "0" "show")
expect_match("${out}" "3 rows" "row count")

file(WRITE "${WORK}/bad.brn" "\n1.05\n[DESTINATION IP]\n")
execute_process(COMMAND ${CLI} show "${WORK}/bad.brn" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
expect_equal("${rc}" "1" "show of a file the loader rejects")

# A FIFO or a device is no stream set or configuration: refused at once.
if(UNIX)
  execute_process(COMMAND mkfifo "${WORK}/fifo.brn")
  foreach(special "${WORK}/fifo.brn" /dev/zero)
    execute_process(COMMAND ${CLI} show "${special}" TIMEOUT 20
      RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
    expect_equal("${rc}" "1" "show ${special}")
    expect_match("${err}" "cannot open" "show ${special}")
    execute_process(COMMAND ${CLI} import "${special}" -o "${WORK}/special.brn" TIMEOUT 20
      RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
    expect_equal("${rc}" "1" "import ${special}")
    expect_match("${err}" "cannot open" "import ${special}")
  endforeach()
endif()

# --json stays valid UTF-8 whatever the bytes: an alias holding a surrogate
# (ED A0 80) and a file name holding FF come out as U+FFFD (EF BF BD).
string(ASCII 237 160 128 surrogate)
string(ASCII 255 ff)
file(WRITE "${WORK}/utf8.brn"
  "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n[TABLE]\r\nCH${surrogate},,1\r\n")
execute_process(COMMAND ${CLI} show "${WORK}/utf8.brn" --json RESULT_VARIABLE rc OUTPUT_VARIABLE out)
expect_equal("${rc}" "0" "show --json of a non-UTF-8 alias")
string(HEX "${out}" out_hex)
expect_match("${out_hex}" "22616c696173223a224348efbfbdefbfbdefbfbd22" "alias as U+FFFD")
# A Windows command line is Unicode text: no argument can hold a lone FF.
if(NOT WINDOWS)
  execute_process(COMMAND ${CLI} analyze --json "${WORK}/name${ff}.trp"
    OUTPUT_VARIABLE out ERROR_QUIET)
  string(HEX "${out}" out_hex)
  expect_match("${out_hex}" "6e616d65efbfbd2e747270" "file name as U+FFFD")
endif()

# A file whose frames end after its PCR-derived loop: analyze names the
# played duration and each restamped PID's span.
execute_process(COMMAND ${CLI} gen -o "${WORK}/frames.trp" --seconds 2.982 --rate-mbps 4 --video
  --audio-codec aac --frames-per-pes 3 RESULT_VARIABLE rc OUTPUT_QUIET)
expect_equal("${rc}" "0" "gen with framed AAC")
execute_process(COMMAND ${CLI} analyze "${WORK}/frames.trp" OUTPUT_VARIABLE out)
expect_match("${out}" "loop duration: 2\\.982 s \\+ 0\\.026 s \\(PID 0x0103's last audio frame\\)"
  "played duration in the text")
expect_match("${out}" "0x0100 \\(256\\): PES restamped, [0-9]+ restamp entries, span 3\\.000 s to its last video frame, 0\\.018 s past the loop"
  "a PID's span in the text")
expect_match("${out}" "programs: +1 PCR PID\n" "one PCR PID, in the singular")
execute_process(COMMAND ${CLI} analyze --json "${WORK}/frames.trp" OUTPUT_VARIABLE out)
expect_match("${out}" "\"loop_duration_s\":2\\.982056,\"played_duration_s\":3\\.008," "played duration in JSON")
expect_match("${out}" "\"pid\":259,[^}]*\"span_s\":3\\.008,\"overhang_s\":0\\.025944}" "a PID's span in JSON")

# Two programs, the second spliced 81.5 s back: analyze lists each PCR PID's
# clock with its program, segments and PIDs.
execute_process(COMMAND ${CLI} gen -o "${WORK}/programs.trp" --programs 2 --splice-program 2
  --seconds 2 --rate-mbps 4 RESULT_VARIABLE rc OUTPUT_QUIET)
expect_equal("${rc}" "0" "gen with two programs")
execute_process(COMMAND ${CLI} analyze "${WORK}/programs.trp" OUTPUT_VARIABLE out)
expect_match("${out}" "programs: +2 PCR PIDs\n" "two PCR PIDs")
expect_match("${out}" "PCR PID 0x0100 \\(paces\\): program 1 \\(PMT 0x1000\\), 1 segment, 2\\.0[0-9]+ s a loop"
  "the pacing program's clock in the text")
expect_match("${out}" "PCR PID 0x0200: program 2 \\(PMT 0x1001\\), 2 segments, -79\\.[0-9]+ s a loop\n[^\n]*\n[^\n]*step -81\\.[0-9]+ s\n *PIDs 0x0200 0x0201 0x0202 0x1001\n"
  "the spliced program's clock in the text")
execute_process(COMMAND ${CLI} analyze --json "${WORK}/programs.trp" OUTPUT_VARIABLE out)
expect_match("${out}" "\"pcr_pid\":512,\"paces\":false,\"program_numbers\":\\[2\\],\"pmt_pids\":\\[4097\\]"
  "a program in JSON")
expect_match("${out}" "\"pids\":\\[512,513,514,4097\\]" "a program's PIDs in JSON")

file(REMOVE_RECURSE "${WORK}")
