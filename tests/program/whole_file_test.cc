// tests/program/whole_file_test.cc - unit tests for program/whole_file.cc
#include "program/whole_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/errors.h"
#include "tests/support/run_program.h"

namespace firm {
namespace {

std::optional<std::string> Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The reason a reservation of `path` is refused ("" when it is not).
std::string Refusal(const std::string& path, ExistingFile rule) {
  try {
    WholeFile second(path, "--csv " + path, rule);
    return "";
  } catch (const InputError& e) {
    return e.what();
  }
}

// A file that does not exist yet is reserved: created empty and locked, so
// that a second writer is refused at once, while the first one works; it
// goes again when the first ends without writing it, and holds what the
// first wrote otherwise. A link to a missing file reserves the file it
// names and stays a link.
TEST(WholeFileTest, AMissingFileIsReservedBeforeTheWork) {
  for (const bool through_link : {false, true}) {
    SCOPED_TRACE(through_link ? "through a link" : "a path");
    testing::ScratchDir dir;
    const std::string file = dir / "new.csv";
    const std::string path = through_link ? dir / "link.csv" : file;
    if (through_link) std::filesystem::create_symlink(file, path);
    for (const ExistingFile rule : {ExistingFile::kRefuse, ExistingFile::kReplace}) {
      {
        WholeFile first(path, "--csv " + path, rule);
        EXPECT_EQ(Content(file), "");
        EXPECT_EQ(Refusal(path, rule), "--csv " + path + ": another process is writing this file");
      }
      EXPECT_EQ(Content(file), std::nullopt) << "a reservation given up stays";
    }
    {
      WholeFile first(path, "--csv " + path, ExistingFile::kRefuse);
      first.Write("a,b\n1,2\n");
    }
    EXPECT_EQ(Content(file), "a,b\n1,2\n");
    EXPECT_EQ(std::filesystem::is_symlink(path), through_link);
    EXPECT_EQ(Refusal(path, ExistingFile::kRefuse),
              "--csv " + path + ": the file exists and is not empty (nothing is written over it)");
    EXPECT_EQ(Refusal(path, ExistingFile::kReplace), "");
    EXPECT_EQ(Content(file), "a,b\n1,2\n");
  }
}

}  // namespace
}  // namespace firm
