// program/process.h - the set-up of a process that runs the programs.
//
// Called first by every main(), never by a library caller (the Python
// interpreter keeps its own): SIGPIPE and SIGXFSZ ignored, so a closed pipe
// or a file-size limit is reported as a failed write (status 38); closed
// standard streams held by /dev/null, so that no file opened later takes
// their numbers; the time zone loaded, so that the first stamp line does not
// read it mid-run; and the heap set to grow in large steps.
#pragma once

namespace firm {

void PrepareProcess();

}  // namespace firm
