// io/same_file.h - a command's outputs apart from its inputs and from each
// other.
//
// An output that is one of the command's inputs would be written over what
// the command reads; two outputs that are one file would take each other's
// place. Both are refused before any work. "The same file" is the same
// device and inode, so a link or another name of a file is that file; a
// path that does not exist yet is no other path's file.
#pragma once

#include <string>
#include <vector>

namespace firm {

// A file as a command names it: the option that gave it ("--config", or
// "" for an argument without one) and its path.
struct NamedFile {
  std::string option;
  std::string path;
};

// Throws InputError naming the first output that is an input ("--out m.conf:
// it is the file of --config m.conf, an input of this command") or an
// earlier output. Empty paths are skipped.
void CheckOutputsApart(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

}  // namespace firm
