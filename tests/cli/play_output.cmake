# tavrel-cli play with the output flags, to 127.0.0.1 only: where each row
# goes, in the result texts and the status lines.
# Run as: cmake -DCLI=<[emulator;]tavrel-cli> -DWORK=<scratch dir> -P play_output.cmake

include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND ${CLI} gen -o "${WORK}/s.trp" --rate-mbps 2 --seconds 3
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gen failed: ${rc}")
endif()
# A bare port and a destination of its own; the box holds no address.
file(WRITE "${WORK}/set.brn"
  "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n[TABLE]\r\n"
  "A,${WORK}/s.trp,15710\r\nB,${WORK}/s.trp,udp://127.0.0.1:15712\r\n")

# --rtp makes the bare port RTP; TTL, interface and loop-back are multicast's.
execute_process(COMMAND ${CLI} play "${WORK}/set.brn" --seconds 1.3 --json --rtp --dscp 10
  --ttl 8 --interface lo --no-loop
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "play failed (${rc}): ${err}")
endif()
expect_match("${out}" "Sent to rtp://127\\.0\\.0\\.1:15710, DSCP 10\\\\n" "row A's result")
expect_match("${out}" "Sent to udp://127\\.0\\.0\\.1:15712, DSCP 10\\\\n" "row B's result")
expect_match("${out}" "\"destination\":\"udp://127\\.0\\.0\\.1:15712, DSCP 10\"" "status line")

# Rows that all name their address need no destination box.
file(WRITE "${WORK}/own.brn"
  "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n\r\n[TABLE]\r\nA,${WORK}/s.trp,rtp://127.0.0.1:15714\r\n")
execute_process(COMMAND ${CLI} play "${WORK}/own.brn" --seconds 0.6 --quiet
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "play without a destination failed (${rc}): ${err}")
endif()

# Values out of range are refused before anything starts.
foreach(flag "--ttl;0" "--ttl;256" "--dscp;64")
  execute_process(COMMAND ${CLI} play "${WORK}/set.brn" ${flag}
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "play ${flag} was accepted")
  endif()
  expect_match("${err}" "not in range" "play ${flag}")
endforeach()
