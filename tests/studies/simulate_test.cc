// tests/studies/simulate_test.cc - the simulated panel against the exact
// stationary statistics, and its bytes for any number of workers.
#include "studies/simulate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "program/flows.h"

namespace firm::studies {
namespace {

// A ratio sum(y) / sum(x) over firm-periods and its standard error, the
// slots as independent clusters (a slot's periods are correlated).
struct Ratio {
  std::vector<double> y, x;
  explicit Ratio(int64_t slots) : y(slots, 0.0), x(slots, 0.0) {}
  double Value() const {
    double sy = 0, sx = 0;
    for (size_t i = 0; i < y.size(); ++i) sy += y[i], sx += x[i];
    return sy / sx;
  }
  double Error() const {
    const double r = Value(), n = static_cast<double>(y.size());
    double sx = 0, ss = 0;
    for (size_t i = 0; i < y.size(); ++i) {
      sx += x[i];
      ss += (y[i] - r * x[i]) * (y[i] - r * x[i]);
    }
    const double mean_x = sx / n;
    return std::sqrt(ss / (n * (n - 1))) / mean_x;
  }
};

struct Case {
  const char* name;
  Mode mode;
  void (*change)(Parameters&);
};

// N = 10^5 slots over T = 50 periods: the exit rate, average size, job
// creation and exit hazard of firms aged 0-4 within 4 standard errors of
// the exact statistics (fixed seeds: the verdict is the same every run).
TEST(SimulateTest, PanelAgreesWithTheStationaryDistribution) {
  const Case cases[] = {
      {"defaults", Mode::kFixed, [](Parameters&) {}},
      {"hire_and_fire_cost", Mode::kWage, [](Parameters& p) { p.hire_cost = p.fire_cost = 0.05; }},
      {"exit_shock", Mode::kFixed, [](Parameters& p) { p.exit_shock = 0.5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parameters p;
    c.change(p);
    std::unique_ptr<firm::Run> run;
    SolveQuietly(c.mode, Resolved(p), run);
    const ModelState& s = run->s;
    PanelSpec spec;
    spec.firms = 100000;
    spec.periods = 50;
    spec.seed = 20261226;
    Ratio exit(spec.firms), size(spec.firms), jc(spec.firms), young(spec.firms);
    const int64_t done =
        SimulatePanel(s, spec, 8, [&](int64_t, int64_t first, std::span<const PanelRow> rows) {
          for (size_t j = 0; j < rows.size(); ++j) {
            const PanelRow& r = rows[j];
            const size_t i = static_cast<size_t>(first) + j;
            const double l = s.ellgrid[r.k - 1], ln = s.ellgrid[r.n - 1];
            exit.y[i] += r.exit;
            exit.x[i] += 1;
            size.y[i] += l;
            size.x[i] += 1;
            jc.y[i] += r.k > r.n ? l - ln : 0.0;
            jc.x[i] += l;
            if (r.age <= 4) {
              young.y[i] += r.exit;
              young.x[i] += 1;
            }
          }
        });
    ASSERT_EQ(done, spec.periods);
    const struct {
      const char* name;
      const Ratio& panel;
      double exact;
    } checks[] = {{"exit rate", exit, run->st.ExitRate},
                  {"average employment", size, run->st.AvgEmp},
                  {"JC", jc, run->st.JC},
                  {"exit hazard aged 0-4", young, run->st.ExitYoung}};
    for (const auto& k : checks) {
      EXPECT_LE(std::fabs(k.panel.Value() - k.exact), 4 * k.panel.Error())
          << k.name << ": panel " << k.panel.Value() << " +- " << k.panel.Error() << ", exact "
          << k.exact;
    }
  }
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

// One seed, the same bytes on 1 and 8 workers; another seed, another panel.
TEST(SimulateTest, FileIsTheSameForAnyNumberOfWorkers) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("simulate_test." + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(dir);
  ModelSpec model;
  model.SetMode("fixed");
  PanelSpec spec;
  spec.firms = 2500;  // blocks of 1024 slots: two full and one part
  spec.periods = 40;
  spec.burn_in = 30;
  spec.seed = 7;
  std::vector<std::string> files;
  for (const auto& [workers, seed] : {std::pair{1, 7}, {8, 7}, {8, 8}}) {
    spec.seed = seed;
    const std::string path = dir + "/panel" + std::to_string(files.size()) + ".csv";
    const PanelWritten w = WritePanel(model, spec, workers, path, {});
    EXPECT_TRUE(w.solved && !w.stopped);
    EXPECT_EQ(w.rows, spec.rows());
    files.push_back(Read(path));
  }
  std::filesystem::remove_all(dir);
  EXPECT_EQ(files[0], files[1]);
  EXPECT_NE(files[1], files[2]);
  // The header and one line per row, period-major.
  EXPECT_EQ(std::count(files[0].begin(), files[0].end(), '\n'), spec.rows() + 1);
  EXPECT_EQ(files[0].substr(0, PanelHeader().size()), PanelHeader());
  const size_t last = files[0].rfind('\n', files[0].size() - 2) + 1;
  std::istringstream last_row(files[0].substr(last));
  std::string firm, t;
  std::getline(last_row, firm, ',');
  std::getline(last_row, t, ',');
  EXPECT_EQ(t, "39");
}

}  // namespace
}  // namespace firm::studies
