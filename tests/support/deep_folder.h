// A folder whose path runs past a message line's 511 bytes, for the tests of names watched in
// whole paths: seven folders of 100 bytes each below a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/scratch.h"

namespace support {

// Makes the folders -> the deepest one's path (some 700 bytes past the scratch folder's).
inline std::string make_deep_folder(const Scratch& scratch) {
  std::string folder = scratch.path();
  for (int i = 0; i < 7; ++i) {
    folder += "/" + std::string(100, static_cast<char>('a' + i));
    if (mkdir(folder.c_str(), 0755) != 0) ADD_FAILURE() << "mkdir " << folder;
  }
  return folder;
}

}  // namespace support
