#include "spool/JobRecovery.h"

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "spool/CLPDJob.h"
#include "spool/QueueTable.h"
#include "support/LPDLog.h"

namespace {

using FoundRecord = CLPDSpoolFolder::FoundRecord;

// The names of the files of jobs that go back to their queues: a crash between a file's line
// and its create leaves a record naming a file that another job may own.
using KeptNames = std::set<std::string>;

// Deletes each file that is there, but for those of kept jobs, with a WARNING saying why.
void RemoveFiles(CLPDSpoolFolder& folder, const std::string& directory,
                 const std::vector<std::string>& names, const KeptNames& kept, const char* pszWhy) {
    for (const std::string& name : names) {
        const std::string path = directory + name;
        if (kept.count(name) == 0 && folder.Remove(path)) {
            LPDLog("LPDInitGlobal: WARNING Removed %s, left by %s\r\n", path.c_str(), pszWhy);
        }
    }
}

// Deletes the files a record names, but for those of kept jobs, then the record.
void RemoveJob(CLPDSpoolFolder& folder, const std::string& directory, const FoundRecord& found,
               const KeptNames& kept, const char* pszWhy) {
    RemoveFiles(folder, directory, found.record.files, kept, pszWhy);
    RemoveFiles(folder, directory, found.record.givenUp, kept, pszWhy);
    if (folder.Remove(found.path)) {
        LPDLog("LPDInitGlobal: WARNING Removed %s, left by %s\r\n", found.path.c_str(), pszWhy);
    } else {
        LPDLog("LPDInitGlobal: ERROR Cannot delete job record %s: %s", found.path.c_str(),
               LPDErrorText().c_str());
    }
}

// The first data file of a complete record that cannot be read, or empty when all can.
std::string MissingDataFile(CLPDSpoolFolder& folder, const std::string& directory,
                            const CLPDJobRecord& record) {
    for (const std::string& name : record.dataFiles) {
        if (!folder.Readable(directory + name)) {
            return directory + name;
        }
    }
    return std::string();
}

// Gives a complete job back to its queue, now or once a place frees.
void Readmit(CLPDSpoolFolder& folder, const std::string& directory, const FoundRecord& found,
             CLPDQueue& queue) {
    std::unique_ptr<CLPDJob> pJob(new (std::nothrow) CLPDJob(nullptr, folder));
    if (!pJob) {
        LPDLog(
            "LPDInitGlobal: WARNING No memory for the job of record %s; it is left for the "
            "next start\r\n",
            found.path.c_str());
        return;
    }
    pJob->Restore(directory, found.path, found.record);
    // The queue owns the job now; its printing thread may already have destroyed it.
    if (!queue.AddRecoveredJob(pJob.release())) {
        LPDLog(
            "LPDInitGlobal: WARNING Queue %s has no place for the job of record %s; it waits "
            "for one\r\n",
            queue.m_szName, found.path.c_str());
    }
}

// A complete record: its job goes back to its queue, or is removed when it cannot print.
void RecoverJob(CLPDSpoolFolder& folder, const std::string& directory, const FoundRecord& found,
                const KeptNames& kept) {
    CLPDQueue* pQueue = LPDFindQueue(found.record.queue.c_str());
    if (!pQueue) {
        LPDLog(
            "LPDInitGlobal: WARNING Job record %s is for queue %s, which is not configured; job "
            "removed\r\n",
            found.path.c_str(), found.record.queue.c_str());
        RemoveJob(folder, directory, found, {}, "a job of no queue");
        return;
    }
    const std::string missing = MissingDataFile(folder, directory, found.record);
    if (!missing.empty()) {
        LPDLog(
            "LPDInitGlobal: WARNING Job record %s names data file %s, which is missing; job "
            "removed\r\n",
            found.path.c_str(), missing.c_str());
        RemoveJob(folder, directory, found, {}, "a job with a data file missing");
        return;
    }
    RemoveFiles(folder, directory, found.record.givenUp, kept, "a job that gave it up");
    Readmit(folder, directory, found, *pQueue);
}

}  // namespace

void LPDRecoverJobs(CLPDSpoolFolder& folder) {
    const std::string directory = LPDGetDirectory();
    std::vector<FoundRecord> records;
    if (!folder.FindRecords(directory, records)) {
        LPDLog("LPDInitGlobal: WARNING Cannot read spool folder %s: %s", directory.c_str(),
               LPDErrorText().c_str());
        return;
    }
    std::vector<const FoundRecord*> complete;
    KeptNames kept;
    for (const FoundRecord& found : records) {
        if (!found.bReplacement && found.text == LPDRecordText::Whole &&
            found.record.state == LPDJobState::Complete) {
            folder.SeeOrder(found.record.nOrder);
            complete.push_back(&found);
            kept.insert(found.record.dataFiles.begin(), found.record.dataFiles.end());
        }
    }
    std::sort(complete.begin(), complete.end(),
              [](const FoundRecord* pLeft, const FoundRecord* pRight) {
                  return pLeft->record.nOrder < pRight->record.nOrder;
              });
    for (const FoundRecord& found : records) {
        if (!found.bOpened) {
            LPDLog(
                "LPDInitGlobal: WARNING Job record %s is not a regular file of the server's "
                "user, left alone\r\n",
                found.path.c_str());
            continue;
        }
        switch (found.text) {
            case LPDRecordText::NotARecord:
                break;
            case LPDRecordText::OtherFormat:
                LPDLog("LPDInitGlobal: WARNING Job record %s is of another format, left alone\r\n",
                       found.path.c_str());
                break;
            case LPDRecordText::Damaged:
                LPDLog(
                    "LPDInitGlobal: WARNING Job record %s is damaged, removed with its files\r\n",
                    found.path.c_str());
                RemoveJob(folder, directory, found, kept, "a damaged job record");
                break;
            case LPDRecordText::Whole:
                if (found.bReplacement) {
                    RemoveJob(folder, directory, found, kept, "an unfinished record replacement");
                } else if (found.record.state == LPDJobState::Receiving) {
                    RemoveJob(folder, directory, found, kept, "an unfinished job");
                } else if (found.record.state == LPDJobState::Printed) {
                    RemoveJob(folder, directory, found, kept, "a printed job");
                } else if (found.record.state == LPDJobState::Free) {
                    RemoveJob(folder, directory, found, kept, "a record kept for the next job");
                }
                break;
        }
    }
    for (const FoundRecord* pFound : complete) {
        RecoverJob(folder, directory, *pFound, kept);
    }
}
