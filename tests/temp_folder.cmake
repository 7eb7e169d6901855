# cmake -DFOLDER=... -DSTEP=make|check -P temp_folder.cmake: the tests' temporary folder.
#   make   removes what an earlier run may have left, and makes the folder afresh, empty
#   check  fails, naming each entry, if anything is left in it; removes the folder either way
if(STEP STREQUAL "make")
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
elseif(STEP STREQUAL "check")
  file(GLOB left LIST_DIRECTORIES true RELATIVE "${FOLDER}" "${FOLDER}/*")
  file(REMOVE_RECURSE "${FOLDER}")
  if(left)
    list(JOIN left ", " names)
    message(FATAL_ERROR "tests left these behind in ${FOLDER}: ${names}")
  endif()
else()
  message(FATAL_ERROR "STEP must be make or check, not '${STEP}'")
endif()
