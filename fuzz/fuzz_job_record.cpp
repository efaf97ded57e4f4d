// The job-record reader over any bytes, and over records that jobs write line by line, one
// job after another: every file name read is a spool file name, a complete record's data files
// are among its files, a free record names no file, and a record built from the bytes reads
// back with the state, files and values that its last job's lines say.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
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

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void RequireSpoolFileNames(const CLPDJobRecord& record) {
    for (const std::vector<std::string>* names :
         {&record.files, &record.givenUp, &record.dataFiles}) {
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
    if (kind == LPDRecordText::Whole && record.state == LPDJobState::Free) {
        Require(record.files.empty() && record.dataFiles.empty() && record.queue.empty());
    } else if (kind == LPDRecordText::Whole && record.state != LPDJobState::Receiving) {
        Require(!record.queue.empty() && !record.dataFiles.empty() && record.nOrder != 0);
        for (const std::string& name : record.dataFiles) {
            Require(Contains(record.files, name));
        }
    } else if (kind != LPDRecordText::Whole) {
        Require(record.state == LPDJobState::Receiving && record.queue.empty() &&
                record.dataFiles.empty());
    }
}

// A spool file name: mostly one of a few, so that lines name the same files again.
std::string FileName(FuzzedDataProvider& input) {
    std::string name =
        input.ConsumeBool()
            ? std::string(1, static_cast<char>('A' + input.ConsumeIntegralInRange(0, 3)))
            : input.ConsumeRandomLengthString(16);
    return name + "." + std::to_string(input.ConsumeIntegralInRange(1000, 9999));
}

// A record written as a job writes it, with what the reader must make of it.
void CheckRecord(FuzzedDataProvider& input) {
    std::string text = LPDRecordHeader();
    CLPDJobRecord expected;
    for (int nStep = 0; nStep < 16 && input.remaining_bytes() > 0; ++nStep) {
        const int nKind = input.ConsumeIntegralInRange(0, 4);
        if (nKind == 4 && expected.state == LPDJobState::Complete) {
            text += LPDRecordPrintedLine();
            expected.state = LPDJobState::Printed;
            continue;
        }
        // Only "done" follows "printed"; the record is then free for the next job's lines.
        if (expected.state == LPDJobState::Printed) {
            if (nKind == 4) {
                text += LPDRecordDoneLine();
                expected = CLPDJobRecord();
                expected.state = LPDJobState::Free;
            }
            continue;
        }
        if (nKind == 3 && !expected.files.empty()) {
            CLPDJobRecord block;
            block.nOrder = input.ConsumeIntegralInRange<uint64_t>(1, UINT64_MAX);
            for (std::string* value :
                 {&block.queue, &block.host, &block.user, &block.jobName, &block.fileName}) {
                *value = input.ConsumeRandomLengthString(32);
                value->erase(std::remove(value->begin(), value->end(), '\0'), value->end());
            }
            block.queue += "q";
            block.dataFiles = {expected.files.front()};
            text += LPDRecordBlock(block);
            block.files = expected.files;
            block.givenUp = expected.givenUp;
            block.state = LPDJobState::Complete;
            expected = block;
            continue;
        }
        const std::string name = FileName(input);
        if (!LPDIsSpoolFileName(name)) {
            continue;
        }
        const char* pszKey = nKind == 0 ? "file" : nKind == 1 ? "gone" : "busy";
        text += LPDRecordFileLine(pszKey, name);
        if (nKind == 0) {
            if (!Contains(expected.files, name)) {
                expected.files.push_back(name);
            }
            expected.givenUp.erase(
                std::remove(expected.givenUp.begin(), expected.givenUp.end(), name),
                expected.givenUp.end());
            expected.state = LPDJobState::Receiving;
        } else {
            if (Contains(expected.dataFiles, name)) {
                expected.state = LPDJobState::Receiving;
            }
            expected.files.erase(std::remove(expected.files.begin(), expected.files.end(), name),
                                 expected.files.end());
            if (nKind == 1 && !Contains(expected.givenUp, name)) {
                expected.givenUp.push_back(name);
            }
        }
    }
    CLPDJobRecord read;
    Require(LPDParseJobRecord(text, read) == LPDRecordText::Whole);
    Require(read.state == expected.state);
    Require(read.files == expected.files && read.givenUp == expected.givenUp);
    if (expected.state != LPDJobState::Receiving) {
        Require(read.nOrder == expected.nOrder && read.queue == expected.queue &&
                read.host == expected.host && read.user == expected.user &&
                read.jobName == expected.jobName && read.fileName == expected.fileName &&
                read.dataFiles == expected.dataFiles);
    }
    // A crash may cut the last line: what it cut is not written.
    if (text.size() <= LPDRecordHeader().size()) {
        return;
    }
    const size_t nLast = text.rfind('\n', text.size() - 2);
    CLPDJobRecord cut;
    Require(LPDParseJobRecord(text.substr(0, text.size() - 1), cut) == LPDRecordText::Whole);
    CLPDJobRecord before;
    Require(LPDParseJobRecord(text.substr(0, nLast + 1), before) == LPDRecordText::Whole);
    Require(cut.state == before.state && cut.files == before.files);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckText(std::string(reinterpret_cast<const char*>(data), size));
    FuzzedDataProvider input(data, size);
    CheckRecord(input);
    return 0;
}
