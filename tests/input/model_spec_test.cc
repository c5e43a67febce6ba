// tests/input/model_spec_test.cc - unit tests for input/model_spec.cc and input/param_text.cc
#include "input/model_spec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "input/config_file.h"

namespace firm {
namespace {

// The same text gives the same held value on the command line, in a config
// file and in a record; typed values are held as their text would be.
TEST(ParamTextTest, EveryDefaultRoundTripsThroughItsText) {
  const Parameters defaults = Resolved(Parameters{});
  for (const ParamInfo& info : ParameterTable()) {
    SCOPED_TRACE(info.name);
    Parameters p;
    ReadValue(info, ValueText(info, defaults), p);
    EXPECT_EQ(ValueText(info, p), ValueText(info, defaults));
    if (info.real) {
      EXPECT_EQ(p.*info.real, defaults.*info.real);
    }
  }
}

TEST(ParamTextTest, TypedValuesAreHeldAsTheirText) {
  struct Case {
    const char* name;
    ParamValue typed;
    const char* text;
  };
  const Case cases[] = {
      {"beta", 0.8, "0.8"},  // a real for a single: the nearest float, widened
      {"sigma", 0.3, "0.3"}, {"cf", 15.5, "15.5"},  // a double as it is
      {"cf", 15LL, "15"},                           // an integer for a real
      {"na", 31LL, "31"},    {"wage_method", std::string("bracket"), "bracket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelSpec typed, text;
    typed.Set(c.name, c.typed);
    text.Set(std::string(c.name) + "=" + c.text);
    const ParamInfo& info = *FindParameter(c.name);
    EXPECT_EQ(ValueText(info, typed.p), ValueText(info, text.p));
    if (info.real) {
      EXPECT_EQ(typed.p.*info.real, text.p.*info.real);
    }
  }
  ModelSpec spec;
  spec.Set("beta", 0.8);
  EXPECT_EQ(spec.p.beta, Widen(0.8f));
}

// The fixed step reads as step or seed, typed or as text; what is written
// (config files, records) stays seed.
TEST(ParamTextTest, StepAndSeedAreTheFixedStepWrittenAsSeed) {
  const ParamInfo& info = *FindParameter("wage_method");
  for (const char* word : {"step", "seed"}) {
    SCOPED_TRACE(word);
    ModelSpec text, typed;
    text.p.wage_method = typed.p.wage_method = WageMethod::kBracket;
    text.Set(std::string("wage_method=") + word);
    typed.Set("wage_method", std::string(word));
    EXPECT_EQ(text.p.wage_method, WageMethod::kFixedStep);
    EXPECT_EQ(typed.p.wage_method, WageMethod::kFixedStep);
    EXPECT_EQ(ValueText(info, text.p), "seed");
  }
}

// Each bad input: what the one message must say, option first.
TEST(ModelSpecTest, BadInputNamesTheOptionAndTheReason) {
  struct Case {
    std::string assignment;
    std::string message;
  };
  const Case cases[] = {
      {"beta=0.8x", "--set beta=0.8x: beta: malformed value '0.8x'"},
      {"beta=", "--set beta=: no value for beta"},
      {"=0.8", "--set =0.8: no parameter name before '='"},
      {"beta", "--set beta: expected NAME=VALUE"},
      {"na=2.5", "--set na=2.5: na: malformed value '2.5' (an integer)"},
      {"betta=0.5", "--set betta=0.5: unknown parameter 'betta' (did you mean 'beta'?)"},
      {"beta=1", "--set beta=1: beta: must be > 0 and < 1"},
      {"sigma=nan", "--set sigma=nan: sigma: must be finite"},
      {"cf=1e999", "--set cf=1e999: cf: value '1e999' out of range"},
      {"wage_method=newton",
       "--set wage_method=newton: wage_method: malformed value 'newton' (step or bracket)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assignment);
    ModelSpec spec;
    try {
      spec.Set(c.assignment);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.option(), "--set " + c.assignment);
    }
  }
  ModelSpec twice;
  twice.Set("cf=1");
  EXPECT_THROW(twice.Set("cf", 2.0), InputError);
  EXPECT_THROW(ModeNamed("free"), InputError);
  ModelSpec relation;
  relation.Set("ent_last=21");
  try {
    relation.Checked();
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), "ent_last: 21 is beyond na = 20");
  }
}

// A config file gives what --set gives; a name set one by one wins over it,
// and every parameter written back reads back to the same bits.
TEST(ModelSpecTest, ConfigFileReadsBackWhatItWrote) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("model_spec_test_" + std::to_string(::getpid()));
  Parameters p;
  p.sigma = Widen(0.3f);
  p.cf = 12.25;
  p.na = 31;
  p.wage_method = WageMethod::kBracket;
  {
    std::ofstream out(path);
    out << ConfigText(Resolved(p)) << "# a comment\n\n";
  }
  ModelSpec spec;
  spec.ReadConfig(path.string());
  spec.Set("cf=13");
  std::filesystem::remove(path);
  const Parameters read = spec.Checked();
  EXPECT_EQ(read.sigma, p.sigma);
  EXPECT_EQ(read.cf, 13.0);
  EXPECT_EQ(read.na, 31);
  EXPECT_EQ(read.wage_method, WageMethod::kBracket);
  EXPECT_EQ(read.ent_first, Resolved(p).ent_first);
}

}  // namespace
}  // namespace firm
