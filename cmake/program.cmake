# comlink_program(name main [STATIC]): one of the two programs, its main and the serial routines
# over the platform; linked statically with STATIC or when COMLINK_STATIC is on.
include_guard(GLOBAL)

function(comlink_program name main)
  cmake_parse_arguments(P "STATIC" "" "" ${ARGN})
  add_executable(${name} ${main} $<TARGET_OBJECTS:serial>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE platform libc_only)
  # A library the program takes no symbol from is not loaded at start: clang++ would otherwise
  # name libstdc++, libm and libgcc_s whether they are used or not (Debian's g++ does this already).
  target_link_options(${name} PRIVATE LINKER:--as-needed)
  if(P_STATIC OR COMLINK_STATIC)
    target_link_options(${name} PRIVATE -static)
  endif()
endfunction()
