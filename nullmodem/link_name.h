// The names the ends are reached by: symbolic links to the pty slaves, and the folder made for
// them when the user gives no names. Each is removed when its owner goes away.
//
//   LinkName(path, target)  makes path a link to target; refuses a path that already exists, unless
//                           it is a dangling link into /dev/pts/ (a cable that was killed left it)
//   ~LinkName()             removes the link if it still points where it was made to
//   TempFolder()            a fresh folder in $TMPDIR (or /tmp); removed when empty at the end
//   same_file(a, b)         whether two names lead to the same file (the links themselves, not their targets)
#pragma once

#include <string>

namespace nullmodem {

class LinkName {
 public:
  LinkName(std::string path, std::string target);
  ~LinkName();
  LinkName(const LinkName&) = delete;
  LinkName& operator=(const LinkName&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string target_;
};

bool same_file(const std::string& a, const std::string& b);

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace nullmodem
