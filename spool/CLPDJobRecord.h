// The record of one job in the spool folder: the files the job owns and, once the job is
// complete, what the next start needs to print it.
//
// The record is created with its header and first line in one write and afterwards only
// appended to, never rewritten or renamed. One item per line, each ended by a line feed:
//
//   ZepLPDServer job record 3      the header, with the format's version
//   file F                         a file of the job, named before it is created
//   gone F                         a file the job has given up, named before it is deleted
//   busy F                         F was taken by a file that is not the job's: not its own
//   queue V                        begins the block of a complete job, written before the
//   host V / user V / name V /     ACK that completes it: the queue's name, the control file's
//   source V / order N             H, P, J and N values, the order of completion (decimal)
//   data F                         a data file, in the order they are printed
//   end                            ends the block
//   printed                        the job has printed; its files go after it
//   done                           every file of the printed job is gone: the record is free,
//                                  and the lines after it are the next job's
//
// A printed job's record is kept for a later job, which appends its lines after "done" instead
// of creating a record of its own, so that a job costs the folder no more creates and deletes
// than its own files do. Only the lines after the last "done" count.
//
// The block is the job's state only while nothing but "printed" follows it: a file line after
// it means that the client sent more and the job is being received again. A last line cut by a
// crash (no line feed) counts as not written.
//
// V and F are the bytes of the value with every byte outside '!' to '~', and '%' itself,
// written as '%' and two upper-case hexadecimal digits, so that a value from the network
// cannot break a line or the record. F is a plain spool file name (no folder, no separator,
// ending in a full stop and four digits): a record names only spool files of its own folder.
//
// Format 2 is format 3 without "done": its records, one per job, are still read. Format 1, the
// whole record rewritten at each change ("state receiving|accepted", the values, "data F",
// "other F", "end"), is read too, so that the start after an upgrade finds the jobs that
// waited.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class LPDJobState {
    Receiving,  // no block, or more received after it: not to be printed
    Complete,   // the block stands: the job is printed at the next start
    Printed,    // printed; only its files and record are left to delete
    Free,       // its last job is over and all of its files are gone: it names no file
};

struct CLPDJobRecord {
    LPDJobState state = LPDJobState::Receiving;
    int nFormat = 3;
    // The block's values.
    uint64_t nOrder = 0;
    std::string queue;
    std::string host;
    std::string user;
    std::string jobName;
    std::string fileName;
    std::vector<std::string> dataFiles;
    // The files the job owns, in the order named; a complete job's data files are among them.
    std::vector<std::string> files;
    // Files given up: deleted, or about to be when a crash came.
    std::vector<std::string> givenUp;
};

enum class LPDRecordText {
    Whole,        // every line read; the record is usable
    Damaged,      // ours, but malformed: only the file names of its sound lines are set
    OtherFormat,  // a record header of another version: not ours to read
    NotARecord,   // no record header
};

// The lines of a record, each ended by a line feed.
std::string LPDRecordHeader();
// A "file", "gone" or "busy" line.
std::string LPDRecordFileLine(const char* pszKey, const std::string& name);
// The block of a complete job, from its values and data files.
std::string LPDRecordBlock(const CLPDJobRecord& record);
std::string LPDRecordPrintedLine();
std::string LPDRecordDoneLine();

// Reads a record's text, of format 1, 2 or 3, into record.
LPDRecordText LPDParseJobRecord(const std::string& text, CLPDJobRecord& record);
// True when name is a plain spool file name as the record format requires.
bool LPDIsSpoolFileName(const std::string& name);
