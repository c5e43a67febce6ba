// program/report.cc - the report's lines, in the order they are printed.
#include "program/report.h"

#include "io/text_format.h"

namespace firm {
namespace {

void Print(TextSink& console, std::string_view label, double x) {
  console.Write([&](std::string& out) { AppendFreeFormLine(out, label, x); });
}

void Log(TextSink& log, std::string_view label, double x) {
  log.Write([&](std::string& out) { AppendLabelValueLine(out, label, x); });
}

}  // namespace

// Each sink keeps its own sequence of lines, so only the order of calls on the same sink shows in
// the output. Nothing is flushed here; WriteOutputs does that once the report is complete.
void WriteReport(const Statistics& st, TextSink& console, TextSink& log) {
  Print(console, "number of firms=", st.NFirm);
  // The figures in parentheses are fixed label text and do not follow the run's parameters.
  Print(console, "exitrate= (37%)", st.ExitRate);
  Print(console, "avgemp= (61.7)", st.AvgEmp);
  Print(console, "avgemp (not new firms)=", st.AvgEmpSurv);
  Print(console, "avgemp of exit firms= ", st.AvgEmpExit);
  Print(console, "coworker mean=", st.CoworkerMean);
  Print(console, "VarG= (target 0.53)", st.VarG);
  Print(console, "Correlation= (target 0.93)", st.Correlation);
  Print(console, "JC=", st.JC);
  Print(console, "JD=", st.JD);
  // The labels count from 1 and the array from 0: target1 is share[0] and target4 is share[3].
  Print(console, "Entrant size target1= (0.74)", st.share[0]);
  Print(console, "Entrant size target2= (0.18)", st.share[1]);
  Print(console, "Entrant size target3= (0.08)", st.share[2]);
  Print(console, "Entrant size target4= (0.01)", st.share[3]);
  Print(console, "NewFirmSize=", st.NewFirmSize);
  // The mode comes from the statistics record, so a run solved earlier gets the closing section of
  // the mode it was solved in.
  if (st.mode == Mode::kWage) {
    Print(console, "MM=", st.MM);
    Print(console, "wage=", st.wage);
    Print(console, "output=", st.output);
    Print(console, "labor=", st.labor);
    Print(console, "Y/L=", st.Y_L);
    // These are the same fields already printed above, repeated so that the closing section holds
    // them too.
    Print(console, "JC=", st.JC);
    Print(console, "JD=", st.JD);
    Log(log, "wage=", st.wage);
    Log(log, "relative output=", st.RelOutput);
    Log(log, "relative labor=", st.RelLabor);
    Log(log, "relative Y/L=", st.RelYL);
    Log(log, "JC=", st.JC);
    Log(log, "JD=", st.JD);
  } else {
    Print(console, "ce=", st.ce);
    Print(console, "output=", st.output);
    Print(console, "Y/L=", st.Y_L);
    Log(log, "output=", st.output);
    Log(log, "Y/L=", st.Y_L);
    // Coming after the log lines changes nothing on the console, where AA still follows Y/L.
    Print(console, "AA=", st.AA);
  }
}

}  // namespace firm
