// The job-record reader and writer over any bytes: a whole record reads back the same after it
// is written again, every file name read is a spool file name, and a record built from the
// bytes reads back with the same values, or as damaged with only its spool file names.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "spool/CLPDJobRecord.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool Same(const CLPDJobRecord& left, const CLPDJobRecord& right) {
    return left.bAccepted == right.bAccepted && left.nOrder == right.nOrder &&
           left.queue == right.queue && left.host == right.host && left.user == right.user &&
           left.jobName == right.jobName && left.fileName == right.fileName &&
           left.dataFiles == right.dataFiles && left.otherFiles == right.otherFiles;
}

void RequireSpoolFileNames(const CLPDJobRecord& record) {
    for (const std::vector<std::string>* names : {&record.dataFiles, &record.otherFiles}) {
        for (const std::string& name : *names) {
            Require(LPDIsSpoolFileName(name));
        }
    }
}

// The bytes as a record's text.
void CheckText(const std::string& text) {
    CLPDJobRecord record;
    const LPDRecordText kind = LPDParseJobRecord(text, record);
    RequireSpoolFileNames(record);
    if (kind == LPDRecordText::Whole) {
        CLPDJobRecord reread;
        Require(LPDParseJobRecord(LPDFormatJobRecord(record), reread) == LPDRecordText::Whole);
        Require(Same(record, reread));
    } else if (kind != LPDRecordText::Damaged) {
        Require(Same(record, CLPDJobRecord()));
    }
}

std::vector<std::string> FileNames(FuzzedDataProvider& input) {
    std::vector<std::string> names(input.ConsumeIntegralInRange<size_t>(0, 3));
    for (std::string& name : names) {
        // Mostly a name with a spool file's ending; the bytes before it are any.
        name = input.ConsumeRandomLengthString(64);
        if (input.ConsumeBool()) {
            name += "." + std::to_string(input.ConsumeIntegralInRange(1000, 9999));
        }
    }
    return names;
}

std::vector<std::string> SpoolFileNames(const std::vector<std::string>& names) {
    std::vector<std::string> spoolNames;
    for (const std::string& name : names) {
        if (LPDIsSpoolFileName(name)) {
            spoolNames.push_back(name);
        }
    }
    return spoolNames;
}

// A record built from the bytes, written and read back.
void CheckRecord(FuzzedDataProvider& input) {
    CLPDJobRecord record;
    record.bAccepted = input.ConsumeBool();
    record.nOrder = input.ConsumeIntegral<uint64_t>();
    for (std::string* value :
         {&record.queue, &record.host, &record.user, &record.jobName, &record.fileName}) {
        *value = input.ConsumeRandomLengthString(64);
    }
    record.dataFiles = FileNames(input);
    record.otherFiles = FileNames(input);

    // What the record keeps: a receiving record has only its files.
    CLPDJobRecord expected = record.bAccepted ? record : CLPDJobRecord();
    expected.dataFiles = SpoolFileNames(record.dataFiles);
    expected.otherFiles = SpoolFileNames(record.otherFiles);
    bool bWhole =
        expected.dataFiles == record.dataFiles && expected.otherFiles == record.otherFiles;
    if (record.bAccepted) {
        // No zero byte in a value, an order from 1, a queue and a data file.
        for (const std::string* value :
             {&record.queue, &record.host, &record.user, &record.jobName, &record.fileName}) {
            bWhole = bWhole && value->find('\0') == std::string::npos;
        }
        bWhole = bWhole && record.nOrder != 0 && !record.queue.empty() && !record.dataFiles.empty();
    }

    CLPDJobRecord reread;
    const LPDRecordText kind = LPDParseJobRecord(LPDFormatJobRecord(record), reread);
    if (bWhole) {
        Require(kind == LPDRecordText::Whole);
        Require(Same(expected, reread));
    } else {
        CLPDJobRecord filesOnly;
        filesOnly.dataFiles = expected.dataFiles;
        filesOnly.otherFiles = expected.otherFiles;
        Require(kind == LPDRecordText::Damaged);
        Require(Same(filesOnly, reread));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckText(std::string(reinterpret_cast<const char*>(data), size));
    FuzzedDataProvider input(data, size);
    CheckRecord(input);
    return 0;
}
