// The start's look at the spool folder: jobs that the previous run accepted go back to their
// queues, and what a cut reception left behind is deleted. Only files that a record names are
// ever deleted.
#pragma once

#include "spool/CLPDSpoolFolder.h"

// Runs once the queue table is built and its queues are started, before any connection is
// accepted. Every accepted record whose queue is configured and whose data files are all there
// gives its job back to that queue, oldest first, where it gets the queue's next number; a job
// that does not fit (the queue holds 16) keeps its record for the next start. Accepted records
// of a queue that is gone or with a data file missing, and records of receptions, are deleted
// with their files. Each is logged.
void LPDRecoverJobs(CLPDSpoolFolder& folder);
