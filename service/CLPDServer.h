// The LPD print service: brings the queues, the listener and the accept thread up and down in
// a fixed order. OnInit builds the queues and listens, so that a start that cannot serve fails
// as a start; Run, once the service runs, starts the queues' printing and the accept thread.
// OnInit and Run run on the service thread, OnStop on the main thread, LPD on the accept
// thread. Run's start-up and OnStop's teardown exclude each other.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Environment.h"
#include "platform/Thread.h"
#include "service/CNTService.h"

class CTCPSocket;

class CLPDServer : public CNTService {
  public:
    // env: the pause after an accept that found no free descriptor.
    explicit CLPDServer(platform::Environment& env = platform::Environment::System());

    int OnInit() override;
    void Run() override;
    void OnStop() override;

    // The accept loop, on the accept thread.
    void LPD();

    std::unique_ptr<platform::Thread> m_hMainThread;
    CTCPSocket* m_pListener;
    // How long an accepted connection may stay silent, in milliseconds (the "IdleTimeout"
    // setting, given in seconds); 0 waits for ever. Set by Run before the accept thread starts.
    uint32_t m_nIdleTimeoutMs = 0;
    // The "Port" setting, read by OnInit, which refuses one out of range.
    uint32_t m_nPort = 0;

  private:
    // Run's start-up: starts the queues and the accept thread; 0 when it did not.
    int StartServing() EXCLUDES(m_StartStop);
    // Ends the accept thread and the connections and releases the listener; Run's start-up does
    // nothing after it.
    void StopServing() EXCLUDES(m_StartStop);
    // OnInit's teardown after the queue table was built: every job stays for the next start.
    void EndFailedStart() EXCLUDES(m_StartStop);
    // Closes the listener, stops the socket layer and destroys the listener, if there is one.
    // Also when Run's start-up fails: nothing uses the listener after that.
    void ReleaseListener() REQUIRES(m_StartStop);

    platform::Environment& m_Env;

    // Guards m_bStopping, and m_hMainThread and m_pListener while Run's start-up and OnStop's
    // teardown run. OnStop holds it while it ends the accept thread, which never takes it.
    platform::Mutex m_StartStop;
    bool m_bStopping GUARDED_BY(m_StartStop) = false;
};

// The accept thread's routine.
void MainThread(CLPDServer* pServer);
