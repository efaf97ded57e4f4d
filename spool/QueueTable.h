// The table of configured queues, built once at start and torn down once at stop.
// Between the two it does not change, so it is read without a lock.
#pragma once

#include "spool/CLPDQueue.h"
#include "support/LPDProtocol.h"

extern CLPDQueue* g_Queues[LPD_MAX_QUEUES];
extern int g_nQueues;

int LPDInitGlobal();
void LPDTermGlobal();
CLPDQueue* LPDFindQueue(const char* pszName);
