# The README installed with the programs: the repository's README.md cut down to what speaks to
# someone who has the programs installed (no demo, no build, no tests), as a script:
#   cmake -DREADME=README.md -DOUTPUT=out.md "-DSECTIONS=Keys;Exit statuses" -P user-guide.cmake
# It keeps the title, the first paragraph and the named "## " sections in the README's order,
# without the README check's markers (<!-- not run: ... -->); a named section the README lacks
# stops it.
cmake_minimum_required(VERSION 3.25)

file(READ ${README} text)
string(REGEX MATCH "^# [^\n]*\n\n([^\n]+\n)+" guide "${text}")
string(APPEND guide "
The programs' manual pages tell the rest: comsend(1), comrecv(1), and nullmodem(1), a virtual
null-modem cable to try the link on one machine.
")

# Each section runs from its "## " line to the next one, or to the end.
set(found)
string(FIND "${text}" "\n## " start)
while(start GREATER_EQUAL 0)
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n## " length)
  string(SUBSTRING "${rest}" 0 ${length} section)
  string(REGEX MATCH "^## ([^\n]*)" heading "${section}")
  if(CMAKE_MATCH_1 IN_LIST SECTIONS)
    list(APPEND found "${CMAKE_MATCH_1}")
    string(STRIP "${section}" section)
    string(APPEND section "\n")
    string(APPEND guide "\n${section}")
  endif()
  if(length LESS 0)
    break()
  endif()
  math(EXPR start "${start} + ${length}")
endwhile()

string(REGEX REPLACE "<!-- not run: [^\n]* -->\n\n" "" guide "${guide}")
foreach(section IN LISTS SECTIONS)
  if(NOT section IN_LIST found)
    message(FATAL_ERROR "${README} has no section \"## ${section}\" for the installed README")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${guide}")
