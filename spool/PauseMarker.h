// A queue's pause kept for the next start: with KeepJobs a paused queue leaves a small marker
// file in the spool folder, which a resume removes, so that the job an administrator holds does
// not print after a restart.
//
// The marker is "<folder>ZepLPDServer.<hex>.paused", <hex> the queue's name in lower case as
// two hexadecimal digits per byte (so that any name makes a file name). Spool files always end
// in a full stop and four digits and job records in ".job", so no client's file and no record
// can take a marker's name, and the start's look at the records never takes a marker for one.
//
// Threads: any; each call works on the folder alone.
#pragma once

#include <string>

// The marker's path for the queue named pszQueue.
std::string LPDPauseMarkerPath(const char* pszQueue);
// Leaves the marker; 1 when it is there, 0 (logged as an ERROR) when it cannot be made.
int LPDKeepPause(const char* pszQueue);
// Removes the marker where there is one.
void LPDForgetPause(const char* pszQueue);
// True when the folder holds the queue's marker. The folder is listed, not the marker opened,
// so that nothing at the marker's name can block the start.
bool LPDPauseKept(const char* pszQueue);
