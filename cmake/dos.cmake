# COMSEND.COM and COMRECV.COM from a host build: the same sources built again in build/dos/ with
# the DOS toolchain (cmake/dos-toolchain.cmake), as a project of its own, at every build.
# COMLINK_DOS_DIR is where they are made, for the installation (cmake/install.cmake) and the tests.
include(ExternalProject)

find_program(COMLINK_DOS_CLANG NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT COMLINK_DOS_CLANG)
  # The Linux programs need only the C++ compiler there is (the demo installs g++ alone): the DOS
  # ones, their tests and their installation are left out, and said so. ./check builds them always.
  message(WARNING "COMSEND.COM and COMRECV.COM are left out: they are built with clang++, which is not "
                  "installed (Debian's clang)")
  set(COMLINK_DOS OFF)
  return()
endif()

set(COMLINK_DOS_DIR ${PROJECT_BINARY_DIR}/dos)
ExternalProject_Add(dos_programs
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${COMLINK_DOS_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/dos-toolchain.cmake
             -DCMAKE_BUILD_TYPE=MinSizeRel
             -DCOMLINK_DOS_CLANG=${COMLINK_DOS_CLANG}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${COMLINK_DOS_DIR}/COMSEND.COM ${COMLINK_DOS_DIR}/COMRECV.COM
  USES_TERMINAL_BUILD ON)
