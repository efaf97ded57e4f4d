// The protocol's port and reply codes, and the limits this server holds every peer and queue
// to. One name for each; every folder of the core takes them from here.
#pragma once

#include <cstdint>

// The listening socket.
constexpr int LPD_PORT = 515;
constexpr int LPD_BACKLOG = 5;
// How long a closed connection may still deliver its last reply.
constexpr int LPD_LINGER_SECONDS = 10;

// The one-byte acknowledgements of the job sub-commands.
constexpr char LPD_ACK = 0x00;
constexpr char LPD_NAK = 0x01;

// Command lines.
constexpr int LPD_MAX_LINE = 255;
constexpr int LPD_MAX_OPERANDS = 16;

// Connections, queues and jobs.
constexpr int LPD_MAX_CONNECTIONS = 16;
constexpr int LPD_MAX_QUEUES = 8;
constexpr int LPD_MAX_QUEUENAME = 64;
constexpr int LPD_MAX_JOBS = 16;

// The fields of a job and the paths of its spool files.
constexpr int LPD_MAX_PATH = 260;
constexpr int LPD_MAX_HOST = 30;
constexpr int LPD_MAX_JOBNAME = 98;
constexpr int LPD_MAX_FILENAME = 130;
constexpr int LPD_MAX_USER = 30;

// Receiving and printing: the chunk sizes, the pause after a device that took nothing, and how
// long one chunk may go on being retried.
constexpr int LPD_RECEIVE_CHUNK = 16384;
constexpr int LPD_PRINT_CHUNK = 1024;
constexpr uint32_t LPD_RETRY_PAUSE_MS = 60000;
constexpr uint32_t LPD_CHUNK_LIMIT_MS = 3600000;
// One write to an output device returns after this long without progress, so that the retry,
// cancel and limit rules hold for a device that takes nothing.
constexpr uint32_t LPD_WRITE_STALL_MS = 10000;
