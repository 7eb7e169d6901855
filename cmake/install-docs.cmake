# A page of the front page or the guide as it is installed, cut to what speaks to someone who has
# the programs installed, as a script:
#   cmake -DPAGE=docs/cable.md -DOUTPUT=out.md -P install-docs.cmake
# It leaves out what lies between a line <!-- in the source tree only --> and the next line
# <!-- end: in the source tree only --> (the demo, the build, the tests, the pages that are not
# installed), and the README check's markers (<!-- not run: ... -->). A region left open stops it.
cmake_minimum_required(VERSION 3.25)

set(open_marker "<!-- in the source tree only -->\n")
set(close_marker "<!-- end: in the source tree only -->\n")

file(READ ${PAGE} text)
set(page "")
while(TRUE)
  string(FIND "${text}" "${open_marker}" start)
  if(start LESS 0)
    string(APPEND page "${text}")
    break()
  endif()
  string(SUBSTRING "${text}" 0 ${start} before)
  string(APPEND page "${before}")
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "${close_marker}" end)
  if(end LESS 0)
    message(FATAL_ERROR "${PAGE}: \"${open_marker}\" with no \"${close_marker}\" after it")
  endif()
  string(LENGTH "${close_marker}" close_length)
  math(EXPR end "${end} + ${close_length}")
  string(SUBSTRING "${text}" ${end} -1 text)
endwhile()

string(FIND "${page}" "${close_marker}" stray)
if(stray GREATER_EQUAL 0)
  message(FATAL_ERROR "${PAGE}: \"${close_marker}\" with no \"${open_marker}\" before it")
endif()
string(REGEX REPLACE "<!-- not run: [^\n]* -->\n\n" "" page "${page}")
# A region cut out between two paragraphs leaves their blank lines side by side: one is enough.
string(REGEX REPLACE "\n\n\n+" "\n\n" page "${page}")
file(WRITE ${OUTPUT} "${page}")
