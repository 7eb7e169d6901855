// The walk along a name's chain of symbolic links, for the services that watch a name (the port
// waiter, an open port's name watch), which a PC's fixed COM1 never had. Linux: lstat and readlink
// on each name on the way, a relative target taken from the folder of the link that holds it.
// Differs: whole paths up to PATH_MAX (never cut); at most most_links links followed, and a name on
// the way longer than a path may be ends the walk there, saying so.
//
//   Path                   a path of up to PATH_MAX - 1 bytes and its NUL
//   most_links             how many links a walk follows at most
//   set_path(path, text)   path holds text -> false (and path empty) if text is too long for one
//   to_folder(path)        the folder part, in place: "/a/b" -> "/a", "b" -> ".", "/a" -> "/";
//                          returns nothing
//   LinkWalk(name)         the walk, at name (not at any name, and too_long(), if name can't be a path)
//   LinkWalk::at_name()    -> true while the walk is at a name on the chain
//   LinkWalk::path()       -> the name it is at
//   LinkWalk::folder()     -> the folder of that name
//   LinkWalk::is_link()    -> true if that name is a symbolic link
//   LinkWalk::follow()     goes on to the link's target, or past the chain's end (not a link, most_links
//                          followed, or a target that can't be read or is too long); returns nothing
//   LinkWalk::too_long()   -> true if the walk ended at a name too long for a path
//   fits_in_paths(name)    walks the whole chain -> false if a name on it is too long for a path
#pragma once

#include <limits.h>

#include <array>
#include <string_view>

namespace platform {

using Path = std::array<char, PATH_MAX>;
inline constexpr int most_links = 8;

bool set_path(Path& path, std::string_view text);
void to_folder(Path& path);

class LinkWalk {
 public:
  explicit LinkWalk(const char* name);

  bool at_name() const { return at_name_; }
  const Path& path() const { return path_; }
  const Path& folder() const { return folder_; }
  bool is_link() const { return is_link_; }
  void follow();
  bool too_long() const { return too_long_; }

 private:
  void arrive();

  Path path_{};
  Path folder_{};
  bool at_name_ = false;
  bool is_link_ = false;
  bool too_long_ = false;
  int followed_ = 0;
};

bool fits_in_paths(const char* name);

}  // namespace platform
