// One accepted client connection carrying exactly one LPD command.
//
// Owned by the connection table from LPDNewConnection until LPDCloseConnection or
// LPDTermGlobal destroys it. Its worker thread runs Run and the command's handler; the accept
// thread creates it; the connection listing of other workers reads m_Socket under
// g_csConnections; the stopping thread may destroy it, which ends the worker first.
#pragma once

#include <atomic>
#include <memory>

#include "lpd/LPDParse.h"
#include "platform/Thread.h"

class CLPDWorker;
class CTCPSocket;

// Guards the connection table (lpd/ConnectionTable.h) and every change of a tabled
// connection's m_Socket.
extern platform::Mutex g_csConnections;

class CLPDConnection {
  public:
    CLPDConnection();
    // Ends the worker first when called from another thread, then closes and releases the
    // socket.
    ~CLPDConnection();
    CLPDConnection(const CLPDConnection&) = delete;
    CLPDConnection& operator=(const CLPDConnection&) = delete;

    // Takes ownership of the accepted socket and starts the worker; false when no worker can
    // be created (the socket is then closed and released).
    bool ServiceConnection(CTCPSocket* pSocket);
    // Reads, dispatches and closes; the connection is destroyed when it returns.
    void Run();
    // One line of the connection listing, sent to pSocket.
    void ReportConnection(CTCPSocket* pSocket) REQUIRES(g_csConnections);

    // Command handlers.
    int PrintJob();
    void QueueStatus(bool bLong);
    void RemoveJob();
    void PauseQueue(bool bPause);

    // Set to none under g_csConnections before the socket object of a tabled connection is
    // released, so that a listing sees either the socket or none.
    CTCPSocket* m_Socket;
    // The worker that runs the connection, once it has one.
    std::shared_ptr<CLPDWorker> m_pWorker;
    char* m_Operands[LPD_MAX_OPERANDS];
    int m_nOperands;
    char m_szLine[LPD_MAX_LINE + 1];
    // The next of the finishing connections (lpd/ConnectionTable.h), under g_csConnections.
    CLPDConnection* m_pNextFinishing = nullptr;
    // The job received is complete and its completing ACK is sent (or about to be): the worker
    // waits only for the client's close, and a new client may take the connection's place when
    // the table is full.
    std::atomic<bool> m_bOnlyClosing{false};
    // Set by the worker once the connection has left the table for the finishing ones; only
    // the worker reads it.
    bool m_bLeftTable = false;
};
