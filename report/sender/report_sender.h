// Wendlow's entry: the named options, then either one usage event (when
// both Measure and TrackingId are given) or an install report, and the
// program file's deletion at the next restart unless Persisitent is given.
//
//   int main(int argc, char** argv) { ...start-up list...; return NorvaleInstaller::RunReportSender(argc, argv); }
//
// The exit code is 0, or 1 when the options cannot be parsed or the event
// or the report fails. Nothing waits for a person: Debug only makes the
// report path print its progress.
#pragma once

#include <string>

#include "report/sender/report_builder.h"

namespace NorvaleInstaller {

int RunReportSender(int argc, char** argv);

// "SourceInstaller" 1, "SourceFeedback" 2, anything else 0 (exact case).
int ParseReportSource(const std::u16string& text);

// Asks for the running program's file to be deleted at the next restart.
void ScheduleSelfDelete();

}  // namespace NorvaleInstaller
