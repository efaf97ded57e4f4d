// The table of active connections, oldest first, with no gaps.
//
// g_csConnections guards g_Connections and g_nConnections. No queue lock is ever held together
// with it; the log's lock is the only one taken while it is held.
#pragma once

#include "lpd/CLPDConnection.h"
#include "platform/Thread.h"

extern platform::Mutex g_csConnections;
extern CLPDConnection* g_Connections[LPD_MAX_CONNECTIONS] GUARDED_BY(g_csConnections);
extern int g_nConnections GUARDED_BY(g_csConnections);

// A new connection entered in the table, or null when the table is full or no record can be
// had. A full table first moves its oldest connection whose job is complete and acknowledged
// (CLPDConnection::m_bOnlyClosing) to the finishing ones, while fewer than 16 finish.
CLPDConnection* LPDNewConnection();
// Connections whose client has closed while their worker finishes the spool work that remains:
// they hold no place in the table and are not listed, but a stop ends them like the others.
// A list linked through CLPDConnection::m_pNextFinishing, newest first.
extern CLPDConnection* g_pFinishing GUARDED_BY(g_csConnections);

// Removes the connection from the table and destroys it; false when it is neither in the table
// nor among the finishing ones.
bool LPDCloseConnection(CLPDConnection* pConnection);
// Moves a connection whose client has closed from the table to the finishing ones, so that its
// place is free for a new client; false when it is not in the table.
bool LPDLeaveConnectionTable(CLPDConnection* pConnection);
// Sends the active-connection listing to pSocket.
void LPDListConnections(CTCPSocket* pSocket);
// Tells every connection's worker to stop, without waiting for it: from its next wait on it
// leaves without another step, so the end of the socket layer that follows cannot pass for
// a client that closed (a job being received would then be queued). The workers that wait for
// a connection are told too. LPDTermGlobal ends them.
void LPDStopConnections();
// Destroys every connection in the table, newest first, and every finishing one: each worker
// is ended before its socket is released. The table is empty afterwards. Then ends the workers
// that wait for a connection.
void LPDDestroyConnections();
