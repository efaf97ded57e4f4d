// The start's look at the spool folder: jobs that the previous run had complete go back to
// their queues, and what a crash left of its own is deleted. Only files that a record of the
// server's own user names are ever deleted.
#pragma once

#include "spool/CLPDSpoolFolder.h"

// Runs once the queue table is built, before any connection is accepted; callable wherever
// the start does that. Records are opened only when they are regular files of the server's
// own user, never following a link or waiting (anything else is left alone, with a WARNING).
// Every complete record whose queue is configured and whose data files are all there gives its
// job back to that queue, oldest first, where it gets the queue's next number; a job that finds
// its queue full waits for a place and joins as soon as one frees. Complete records of a queue
// that is gone or with a data file missing are deleted with their files; so are unfinished and
// damaged records, records of printed jobs, the files that records name as given up, and
// format 1 replacements, each deletion with a WARNING line. Files no record names are left
// alone.
void LPDRecoverJobs(CLPDSpoolFolder& folder);
