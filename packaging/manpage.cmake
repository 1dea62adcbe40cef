# Writes the manual page of tavrel-cli from its own help texts: the program's
# and each subcommand's --help, so the page says what the program does.
# Run as: cmake -DCLI=<tavrel-cli> -DOUT=<page.1> -P manpage.cmake

function(run_cli out_var)
  execute_process(COMMAND "${CLI}" ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tavrel-cli ${ARGN} failed (${rc})")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Help text as roff: no filling, backslashes and minus signs escaped, and no
# line that roff would take for a request.
function(roff_block out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(STRIP "${text}" text)
  set(${out_var} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

run_cli(version --version)
string(STRIP "${version}" version)
run_cli(help --help)
string(REGEX MATCH "^[^\n]*" summary "${help}")

# The subcommands are the indented names under "Subcommands:".
string(REGEX MATCH "\nSubcommands:\n(.*)" listing "${help}")
string(REGEX MATCHALL "\n  [a-z][a-z-]*" names "\n${CMAKE_MATCH_1}")
if(names STREQUAL "")
  message(FATAL_ERROR "no subcommands in tavrel-cli --help")
endif()

roff_block(main_block "${help}")
# Texts are only appended, never handled as lists: help texts hold semicolons.
string(CONCAT page ".TH TAVREL\\-CLI 1 \"\" \"${version}\" \"User Commands\"\n"
                   ".SH NAME\ntavrel\\-cli \\- ${summary}\n"
                   ".SH SYNOPSIS\n.B tavrel\\-cli\n.I SUBCOMMAND\n[\\fIOPTIONS\\fR]\n"
                   ".br\n.B tavrel\\-cli \\-\\-version\n"
                   ".SH DESCRIPTION\n${main_block}"
                   ".SH SUBCOMMANDS\n")
foreach(name ${names})
  string(STRIP "${name}" name)
  run_cli(sub_help ${name} --help)
  roff_block(sub_block "${sub_help}")
  string(APPEND page ".SS ${name}\n${sub_block}")
endforeach()
string(APPEND page ".SH SEE ALSO\nThe window of the same tool: \\fBorvane\\-tavrel\\fR [\\fISET.brn\\fR].\n")
file(WRITE "${OUT}" "${page}")
