// The record of one job in the spool folder: the files the job owns and, once its queue has
// accepted it, what the next start needs to give the job back to that queue.
//
// The text is one item per line, each line ended by a line feed:
//
//   ZepLPDServer job record 1      the header, with the format's version
//   state receiving|accepted
//   order N                        order of acceptance, decimal (accepted records only)
//   queue V / host V / user V / name V / source V
//                                  the queue's name, the control file's H, P, J and N values
//   data F                         a data file, in the order they are printed
//   other F                        a file the job owns that is only deleted (a control file, a
//                                  file being received)
//   end                            the last line: a record without it is cut
//
// V and F are the bytes of the value with every byte outside '!' to '~', and '%' itself,
// written as '%' and two upper-case hexadecimal digits, so that a value from the network
// cannot break a line or the record. F is a plain spool file name (no folder, no separator, no
// "..", ending in a full stop and four digits): a record names only spool files of its own
// folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CLPDJobRecord {
    bool bAccepted = false;
    uint64_t nOrder = 0;
    std::string queue;
    std::string host;
    std::string user;
    std::string jobName;
    std::string fileName;
    std::vector<std::string> dataFiles;
    std::vector<std::string> otherFiles;
};

enum class LPDRecordText {
    Whole,        // every line read; the record is usable
    Damaged,      // ours, but cut or malformed: only the file names of its sound lines are set
    OtherFormat,  // a record header of another version: not ours to read
    NotARecord,   // no record header
};

// The record's text; its file names are taken to be spool file names.
std::string LPDFormatJobRecord(const CLPDJobRecord& record);
// Reads a record's text into record.
LPDRecordText LPDParseJobRecord(const std::string& text, CLPDJobRecord& record);
// True when name is a plain spool file name as the record format requires.
bool LPDIsSpoolFileName(const std::string& name);
