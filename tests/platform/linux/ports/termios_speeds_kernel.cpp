// The kernel's own reading of a termios speed code, as a number of baud (TCGETS2). In a file of
// its own because the kernel's termios structures clash with the C library's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

unsigned kernel_output_baud(int fd) {
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0) return 0;
  return settings.c_ospeed;
}
