// cli/calibrate_args.h - the free parameters and targets of a calibration.
//
// "NAME=LO:HI": a real parameter (not an integer) with bounds read by its
// class, inside its range, LO below HI, the model's current value inside
// them, and not also given by --set. "STAT=VALUE[@WEIGHT]": a statistic of
// the record that the mode computes, weight 1 by default and > 0. Both throw
// UsageError naming the option and the reason.
#pragma once

#include <string>

#include "calibrate/calibration.h"
#include "cli/param_text.h"

namespace firm::cli {

calibrate::FreeParam ParseFree(const std::string& text, const ModelInput& input);
calibrate::CalibrationTarget ParseTarget(const std::string& text, Mode mode);

}  // namespace firm::cli
