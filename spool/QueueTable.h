// The table of configured queues, built once at start and torn down once at stop.
// Between the two it does not change, so it is read without a lock.
#pragma once

#include "spool/CLPDQueue.h"
#include "support/LPDProtocol.h"

extern CLPDQueue* g_Queues[LPD_MAX_QUEUES];
extern int g_nQueues;

// Builds the table from the settings store and gives the jobs that a previous run accepted back
// to their queues; no queue prints yet. 0 when a queue cannot be allocated.
int LPDInitGlobal();
// Starts every queue's printing thread, once the service runs.
void LPDStartQueues();
// Ends the open connections, then stops and destroys the queues. The waiting jobs and the one
// being printed stay for the next start with the "KeepJobs" setting, and always with
// bKeepEveryJob: a start that failed prints nothing and loses nothing.
void LPDTermGlobal(bool bKeepEveryJob = false);
CLPDQueue* LPDFindQueue(const char* pszName);
