// The threads that run connections. A worker whose connection is done waits a second for the
// next one before it ends: a new thread costs a small job as much as a good part of its
// connection's other system calls. At most LPD_MAX_CONNECTIONS workers wait; a stop ends them
// all.
//
// Workers, the waiting ones and each connection's m_pWorker are under g_csConnections.
#pragma once

#include <memory>

#include "lpd/CLPDConnection.h"
#include "platform/Thread.h"

class CLPDWorker {
  public:
    // Set once a connection has been handed over, until the worker takes it.
    platform::ManualResetEvent m_Assigned;
    CLPDConnection* m_pConnection GUARDED_BY(g_csConnections) = nullptr;
    // Set when the worker was kept for the next connection as its connection closed.
    bool m_bKept GUARDED_BY(g_csConnections) = false;
    // Last, so that the thread is ended before the rest goes.
    platform::Thread m_Thread;
};

// Runs pConnection->Run() on a waiting worker, or on a new thread when none waits; the
// connection's m_pWorker is that worker from here on. False when no thread can be created.
bool LPDStartWorker(CLPDConnection* pConnection);
// Called by a connection's own worker as the connection leaves for good: keeps the worker for
// the next connection unless a stop has begun or enough wait already.
void LPDKeepWorker(const std::shared_ptr<CLPDWorker>& pWorker) REQUIRES(g_csConnections);
// Tells every waiting worker to stop; workers that finish from here on end instead of waiting.
void LPDStopWaitingWorkers() REQUIRES(g_csConnections);
// Ends every waiting worker and joins it; afterwards finished workers wait again.
void LPDEndWaitingWorkers() EXCLUDES(g_csConnections);
