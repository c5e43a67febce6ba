// tests/programs/end_to_end_test.cc - whole runs of both programs against
// stored runs of each, and the shape of a wage_equilibrium run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace firm::testing {
namespace {

struct ResultFileSize {
  const char* name;
  size_t bytes;
};
constexpr ResultFileSize kResultFiles[] = {
    {"W.txt", 85000},          {"DecN.txt", 40000},       {"DecX.txt", 40000},
    {"Mu.txt", 85000},         {"tra.txt", 6800},         {"sizedist.txt", 4250},
    {"ellgrid.txt", 4250},     {"agrid.txt", 340},        {"Mu1.txt", 4250},
    {"NormMuSurv.txt", 85000}, {"NormMuSurvN1.txt", 340}, {"MuEnt1st.txt", 4250}};

// `rel` of the stored run in tests/data/<program>.
std::string Reference(const std::string& program, const std::string& rel) {
  return ReadFile(std::string(kTestDataDir) + "/" + program + "/" + rel);
}

size_t CountLines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each program's run against its stored run: the console, the log with the
// date and time of its stamps masked, and every result file, byte for byte.
TEST(EndToEndTest, ProgramsMatchTheirStoredRunsByteForByte) {
  const struct {
    const char* program;
    const char* binary;
    std::vector<std::string> report_lines;  // the stored console must hold these
  } cases[] = {
      {"fixed_wage", kFixedWageBin, {" output=", " Y/L=", " AA="}},
      {"wage_equilibrium", kWageEquilibriumBin, {" MM=", " wage=", " output=", " labor="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string stored_out = Reference(c.program, "stdout.txt");
    for (const std::string& label : c.report_lines) {
      EXPECT_NE(stored_out.find("\r\n" + label), std::string::npos) << label;
    }
    ScratchDir dir;
    const std::string out = dir.MakeOutput();
    const RunResult r = firm::testing::Run(c.binary, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, stored_out);
    EXPECT_EQ(MaskStamps(ReadFile(out + "/Logfile.txt")),
              MaskStamps(Reference(c.program, "Output/Logfile.txt")));
    for (const ResultFileSize& f : kResultFiles) {
      SCOPED_TRACE(f.name);
      const std::string got = ReadFile(out + "/" + f.name);
      EXPECT_EQ(got.size(), f.bytes);
      EXPECT_TRUE(got == Reference(c.program, std::string("Output/") + f.name));
    }
  }
}

// The shape of every output of a wage_equilibrium run, and that the stamps
// carry a well-formed date and time.
TEST(EndToEndTest, WageEquilibriumOutputsHaveTheirLayout) {
  ScratchDir dir;
  const std::string out = dir.MakeOutput();
  const RunResult r = firm::testing::Run(kWageEquilibriumBin, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string log = ReadFile(out + "/Logfile.txt");
  const std::string masked = MaskStamps(log);
  size_t wage_stamps = 0;
  for (size_t p = 0; (p = masked.find("Wage Iteration ", p)) != std::string::npos; ++p) {
    ++wage_stamps;
  }
  EXPECT_GE(wage_stamps, 1u);
  // Every stamp's date and time were masked, so all had the right layout.
  size_t masked_stamps = 0;
  for (size_t p = 0; (p = masked.find("started at <date> <time>\r\n", p)) != std::string::npos;
       ++p) {
    ++masked_stamps;
  }
  EXPECT_EQ(masked_stamps, wage_stamps);
  EXPECT_NE(masked.find("\r\nconverged wage= "), std::string::npos);
  EXPECT_EQ(CountLines(masked.substr(masked.rfind("\r\nwage="))), 12u);  // six closing lines

  // Console: one "error ce" / "converged wage" pair per non-converged wage
  // iteration, one "converged wage", the distribution's errors, 22 report lines.
  const size_t pairs = wage_stamps - 1;
  std::vector<std::string> lines;
  for (size_t s = 0, e; (e = r.out.find("\r\n", s)) != std::string::npos; s = e + 2) {
    lines.push_back(r.out.substr(s, e - s));
  }
  ASSERT_GT(lines.size(), 2 * pairs + 1 + 22);
  for (size_t i = 0; i < pairs; ++i) {
    EXPECT_EQ(lines[2 * i].substr(0, 9), " error ce");
    EXPECT_EQ(lines[2 * i + 1].substr(0, 15), " converged wage");
    // A wage near 1 takes the fixed form: 15 significant digits, 5 blanks.
    EXPECT_EQ(lines[2 * i + 1].substr(15, 3), "  0") << lines[2 * i + 1];
    EXPECT_EQ(lines[2 * i + 1].substr(lines[2 * i + 1].size() - 5), "     ");
  }
  EXPECT_EQ(lines[2 * pairs].substr(0, 15), " converged wage");
  EXPECT_EQ(lines[lines.size() - 22].substr(0, 17), " number of firms=");
  EXPECT_EQ(lines[lines.size() - 7].substr(0, 4), " MM=");
  for (size_t i = 2 * pairs + 1; i < lines.size() - 22; ++i) EXPECT_EQ(lines[i].size(), 24u);

  for (const ResultFileSize& f : kResultFiles) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(ReadFile(out + "/" + f.name).size(), f.bytes);
  }
  // The grids do not depend on the wage.
  EXPECT_EQ(ReadFile(out + "/agrid.txt"), Reference("fixed_wage", "Output/agrid.txt"));
  EXPECT_EQ(ReadFile(out + "/ellgrid.txt"), Reference("fixed_wage", "Output/ellgrid.txt"));
  EXPECT_EQ(ReadFile(out + "/tra.txt"), Reference("fixed_wage", "Output/tra.txt"));
  EXPECT_EQ(ReadFile(out + "/sizedist.txt"), ReadFile(out + "/Mu1.txt"));
}

}  // namespace
}  // namespace firm::testing
