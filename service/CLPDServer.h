// The LPD print service: brings the queues, the listener and the accept thread up and down in
// a fixed order. Run's start-up (service thread) and OnStop (main thread) exclude each other.
#pragma once

#include <memory>

#include "net/CTCPSocket.h"
#include "platform/Thread.h"
#include "service/CNTService.h"

class CLPDServer : public CNTService {
public:
    CLPDServer();

    int OnInit() override;
    void Run() override;
    void OnStop() override;

    // The accept loop, on the accept thread.
    void LPD();

    std::unique_ptr<platform::Thread> m_hMainThread;
    CTCPSocket* m_pListener;

private:
    // Excludes Run's start-up from OnStop's teardown.
    std::mutex m_StartStop;
    bool m_bStopping = false;
};

// The accept thread's routine.
void MainThread(CLPDServer* pServer);
