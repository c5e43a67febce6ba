// io/same_file.cc - outputs that are inputs, by device and inode.
#include "io/same_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "base/errors.h"

namespace firm {
namespace {

// A file by its device and inode, or a path not there yet by its
// absolute form (".." and links of its folders resolved).
struct FileId {
  std::optional<std::pair<dev_t, ino_t>> file;
  std::string path;
  bool operator==(const FileId& o) const {
    return file ? file == o.file : !o.file && !path.empty() && path == o.path;
  }
};

FileId IdOf(const std::string& path) {
  FileId id;
  if (path.empty()) return id;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    id.file = std::make_pair(st.st_dev, st.st_ino);
    return id;
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (!ec) id.path = std::filesystem::weakly_canonical(absolute, ec).string();
  if (ec) id.path = path;
  return id;
}

std::string Named(const NamedFile& f) {
  return f.option.empty() ? f.path : f.option + " " + f.path;
}

}  // namespace

void CheckOutputsApart(const std::vector<NamedFile>& inputs,
                       const std::vector<NamedFile>& outputs) {
  std::vector<FileId> earlier;
  for (const NamedFile& out : outputs) {
    const FileId id = IdOf(out.path);
    earlier.push_back(id);
    if (out.path.empty()) continue;
    for (const NamedFile& in : inputs) {
      if (id.file && IdOf(in.path) == id) {
        throw InputError(Named(out),
                         "it is the file of " + Named(in) + ", an input of this command");
      }
    }
    for (size_t e = 0; e + 1 < earlier.size(); ++e) {
      if (earlier[e] == id) {
        throw InputError(Named(out), "it is the file of " + Named(outputs[e]) + " too");
      }
    }
  }
}

}  // namespace firm
