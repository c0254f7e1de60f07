// The stand-in of the product's managers library, Tallowmere.dll, as tests
// drive it. The built file is "TallowmereStandIn.dll", so that no program
// finds it by the product's name; a test installs it under that name (a
// file on a simulated drive that stands for the built library) and names
// it in a component folder, as the product does.
//
// It answers from a script a test writes, `$PLATFORM_ROOT/product/tallowmere.txt`,
// read anew by every call: one rule per line, fields separated by tabs,
// texts in UTF-8, GUIDs in the braceless form, numbers in decimal unless
// said otherwise:
//
//   image     <task id> <name> <path> <size> <versions> <last backup> <factory 0|1>
//   cdp       <name> <path> <size> <versions> <last backup> <running 0|1>
//   feature   <feature id>                  a feature that is enabled
//   archive   <local path> <type> <archive path> <archive name> [<revision>...]
//                                           an archive with versions of the local path
//   job       <job id>                      the id the image task's job carries (else the task's)
//   progress  <mask, hex> <total> <current> <start time> [<operation>]
//                                           one update the job sends after it starts
//   finish                                  the job finishes after its updates
//   fail      <call>                        that call answers an error (calls below)
//
// The calls that can fail: InitializeManagers, GetImageBackupInfo,
// GetCDPBackupInfo, Start, Stop (the continuous protection), RunTask,
// StopJob, GetVersionsByLocalPath. Every call that answers an error also
// answers one while the managers are not initialised (IsFeatureEnabled
// answers false); RunTask and StopJob refuse any id but the image task's,
// Start and Stop a script without a continuous-protection task.
//
// A run of the image task (RunTask) tells every job observer, on a thread
// of the library's own that the call waits for: queued, started, state
// changed, paused and resumed; then each progress rule to the observers of
// that job's progress (progress started first, and the operation text as a
// message after each update that carries one); then finished, when the
// script says so. StopJob tells the observers the job finished.
//
// Each call, and each end of a registration, is a line of the journal
// `$PLATFORM_ROOT/product/tallowmere.journal`, the name and its arguments
// separated by tabs, for example:
//
//   InitializeManagers   FFEFFFFF   ok
//   RunTask              6B29FC40-CA47-1067-B31D-00DD010662DA   ok
//   ObserveProgress      <job id>
//   EndObservation       progress
#pragma once

namespace platform::product::tallowmere {

// Under the system root.
inline constexpr char kScriptFile[] = "/product/tallowmere.txt";
inline constexpr char kJournalFile[] = "/product/tallowmere.journal";

}  // namespace platform::product::tallowmere
