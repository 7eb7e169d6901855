# Cross-compiling comsend and comrecv for DOS as COMSEND.COM and COMRECV.COM, with Debian's clang
# and binutils alone: real-mode code for a 386 or later (-m16: 16-bit code that uses the 386's
# 32-bit operands and addresses), freestanding (there is no DOS C library: platform/dos/ is the
# little the programs need), linked by ld into a flat image at offset 100h (platform/dos/com.ld).
# Used by the "dos" preset; a host build makes the same programs through it (cmake/dos.cmake).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(COMLINK_TARGET dos)

find_program(COMLINK_DOS_CLANG NAMES clang++ clang++-16 clang++-15 clang++-14 REQUIRED)
set(CMAKE_CXX_COMPILER ${COMLINK_DOS_CLANG})
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-asynchronous-unwind-tables -fno-threadsafe-statics -nostdinc++")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -static -fuse-ld=bfd -Wno-unused-command-line-argument -Wl,--build-id=none -Wl,--no-warn-rwx-segments")
# There is nothing to link a test program against: the compiler is checked by compiling alone.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
