/*
 * Ties a temporary folder's life to an object, and gives file helpers that work on any path and
 * share no state with it.
 */
#include "tests/support/scratch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace support {

Scratch::Scratch() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp then overwrites the six X's in place, so path_ ends
  // up holding the real name.
  path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/comlink-test-XXXXXX";
  if (mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp " + path_ + ": " + std::strerror(errno));
}

Scratch::~Scratch() {
  // With an error code passed in, a failed removal is dropped instead of thrown out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int create_file(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
  return fd;
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

bool make_socket_file(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed struct and the byte held back keep the name null-terminated.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const bool made = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Closing leaves the bound name on disk, a socket file without a listener.
  if (fd >= 0) close(fd);
  return made;
}

}  // namespace support
