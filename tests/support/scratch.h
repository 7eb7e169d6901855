// Files a test makes and reads: a scratch folder of its own, removed with all in it when the
// test is done, and the few file operations the tests share.
#pragma once

#include <string>

namespace support {

// A fresh folder in $TMPDIR (else /tmp), removed with all in it when the object goes.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& leaf) const { return path_ + "/" + leaf; }

 private:
  std::string path_;
};

// A file's whole contents; empty if it can't be read.
std::string read_file(const std::string& path);
// Creates (or empties) a file for a program's output; its descriptor, close-on-exec. Throws if it can't.
int create_file(const std::string& path);
// Whether anything, a dangling link included, has this name.
bool exists(const std::string& path);
// Makes a Unix socket with this name, nobody listening on it -> whether it was made.
bool make_socket_file(const std::string& path);

}  // namespace support
