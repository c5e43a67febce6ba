// calibrate/search_messages.h - what the search's phases send between the
// processes of a job: each task's result and each word the leader shares,
// its encoding beside its decoding (tasks/raw_bytes.h). A decoding that
// finds other bytes throws RunError (status 48) naming the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/raw_bytes.h"

namespace firm::calibrate {

// A design point's result: its loss and whether it meets every target.
struct DesignResult {
  double loss = 0;
  bool within = false;

  std::string Encode() const {
    std::string bytes;
    tasks::AppendRaw(bytes, loss);
    tasks::AppendRaw(bytes, within);
    return bytes;
  }
  static DesignResult Decode(std::string_view bytes) {
    tasks::RawReader in(bytes);
    DesignResult r;
    r.loss = in.Read<double>();
    r.within = in.Read<bool>();
    in.CheckWhole("design result");
    return r;
  }
};

// The leader's word after the design: whether the search stops, whether the
// design's best meets every target, and every design point's loss.
struct DesignShare {
  bool stop = false;
  bool solved = false;
  std::vector<double> losses;

  std::string Encode() const {
    std::string bytes;
    tasks::AppendRaw(bytes, stop);
    tasks::AppendRaw(bytes, solved);
    tasks::AppendRawVector(bytes, losses);
    return bytes;
  }
  static DesignShare Decode(std::string_view bytes) {
    tasks::RawReader in(bytes);
    DesignShare s;
    s.stop = in.Read<bool>();
    s.solved = in.Read<bool>();
    s.losses = in.ReadVector<double>();
    in.CheckWhole("design share");
    return s;
  }
};

// A local search's result: the process that counted its solves as they
// ended, its best loss and that model's order, its solves, whether it ran
// out of its share, and that model's free values (none without a solve).
struct LocalResult {
  int32_t rank = 0;
  double loss = 0;
  int64_t order = 0;
  int64_t used = 0;
  bool budget_out = false;
  std::vector<double> x;

  std::string Encode() const {
    std::string bytes;
    tasks::AppendRaw(bytes, rank);
    tasks::AppendRaw(bytes, loss);
    tasks::AppendRaw(bytes, order);
    tasks::AppendRaw(bytes, used);
    tasks::AppendRaw(bytes, budget_out);
    tasks::AppendRawVector(bytes, x);
    return bytes;
  }
  static LocalResult Decode(std::string_view bytes) {
    tasks::RawReader in(bytes);
    LocalResult r;
    r.rank = in.Read<int32_t>();
    r.loss = in.Read<double>();
    r.order = in.Read<int64_t>();
    r.used = in.Read<int64_t>();
    r.budget_out = in.Read<bool>();
    r.x = in.ReadVector<double>();
    in.CheckWhole("local search result");
    return r;
  }
};

// The leader's word before the inference's points: whether the search
// stops, and the model the points lie around.
struct PointsShare {
  bool stop = false;
  std::vector<double> x;

  std::string Encode() const {
    std::string bytes;
    tasks::AppendRaw(bytes, stop);
    tasks::AppendRawVector(bytes, x);
    return bytes;
  }
  static PointsShare Decode(std::string_view bytes) {
    tasks::RawReader in(bytes);
    PointsShare s;
    s.stop = in.Read<bool>();
    s.x = in.ReadVector<double>();
    in.CheckWhole("inference share");
    return s;
  }
};

// An inference point's result: each target's statistic (NaN where the model
// did not converge or has none).
struct PointResult {
  std::vector<double> values;

  std::string Encode() const {
    std::string bytes;
    tasks::AppendRawVector(bytes, values);
    return bytes;
  }
  static PointResult Decode(std::string_view bytes) {
    tasks::RawReader in(bytes);
    PointResult r;
    r.values = in.ReadVector<double>();
    in.CheckWhole("inference point result");
    return r;
  }
};

}  // namespace firm::calibrate
