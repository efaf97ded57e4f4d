#include "spool/JobRecovery.h"

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "spool/CLPDJob.h"
#include "spool/CLPDSpoolJob.h"
#include "spool/QueueTable.h"
#include "support/LPDLog.h"

namespace {

using FoundRecord = CLPDSpoolFolder::FoundRecord;

// The paths of the files a record names, separated by blanks.
std::string FileList(const std::string& directory, const CLPDJobRecord& record) {
    std::string list;
    for (const std::vector<std::string>* pNames : {&record.dataFiles, &record.otherFiles}) {
        for (const std::string& name : *pNames) {
            list += (list.empty() ? "" : " ") + directory + name;
        }
    }
    return list;
}

// The names of the files of a job that goes back to its queue or waits for the next start.
using KeptNames = std::set<std::string>;

// The record's files without those of kept jobs: a record replaced without a rename leaves its
// old version beside the new one for a moment, and the old one goes without them.
CLPDJobRecord WithoutKept(const CLPDJobRecord& record, const KeptNames& kept) {
    CLPDJobRecord rest = record;
    for (std::vector<std::string>* pNames : {&rest.dataFiles, &rest.otherFiles}) {
        pNames->erase(
            std::remove_if(pNames->begin(), pNames->end(),
                           [&](const std::string& name) { return kept.count(name) != 0; }),
            pNames->end());
    }
    return rest;
}

// Deletes the files a record names, but for those of kept jobs, then the record.
void RemoveRecord(CLPDSpoolFolder& folder, const std::string& directory, const FoundRecord& found,
                  const KeptNames& kept) {
    CLPDSpoolJob job(folder);
    job.Restore(directory, found.path, WithoutKept(found.record, kept));
    job.RemoveAll();
}

// The first data file of an accepted record that cannot be read, or empty when all can.
std::string MissingDataFile(CLPDSpoolFolder& folder, const std::string& directory,
                            const CLPDJobRecord& record) {
    for (const std::string& name : record.dataFiles) {
        if (!folder.Readable(directory + name)) {
            return directory + name;
        }
    }
    return std::string();
}

// Gives an accepted job back to its queue; false when the queue has no place for it now.
bool Readmit(CLPDSpoolFolder& folder, const std::string& directory, const FoundRecord& found,
             CLPDQueue& queue) {
    std::unique_ptr<CLPDJob> pJob(new (std::nothrow) CLPDJob(nullptr, folder));
    if (!pJob) {
        return false;
    }
    pJob->Restore(directory, found.path, found.record);
    int nJobNumber = 0;
    if (!queue.AddJob(pJob.get(), &nJobNumber)) {
        pJob->KeepFiles();
        return false;
    }
    // The queue owns the job now; its printing thread may already have destroyed it.
    static_cast<void>(pJob.release());
    LPDLog("LPDInitGlobal: Recovered job %i for queue %s\r\n", nJobNumber, queue.m_szName);
    return true;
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
    std::vector<const FoundRecord*> accepted;
    for (const FoundRecord& found : records) {
        if (found.text == LPDRecordText::Whole && found.record.bAccepted) {
            folder.SeeOrder(found.record.nOrder);
            accepted.push_back(&found);
        }
    }
    std::sort(accepted.begin(), accepted.end(),
              [](const FoundRecord* pLeft, const FoundRecord* pRight) {
                  return pLeft->record.nOrder < pRight->record.nOrder;
              });
    KeptNames kept;
    for (const FoundRecord* pFound : accepted) {
        CLPDQueue* pQueue = LPDFindQueue(pFound->record.queue.c_str());
        if (!pQueue) {
            LPDLog(
                "LPDInitGlobal: WARNING Job record %s is for queue %s, which is not "
                "configured; job removed\r\n",
                pFound->path.c_str(), pFound->record.queue.c_str());
            RemoveRecord(folder, directory, *pFound, kept);
            continue;
        }
        const std::string missing = MissingDataFile(folder, directory, pFound->record);
        if (!missing.empty()) {
            LPDLog(
                "LPDInitGlobal: WARNING Job record %s names data file %s, which is missing; "
                "job removed\r\n",
                pFound->path.c_str(), missing.c_str());
            RemoveRecord(folder, directory, *pFound, kept);
            continue;
        }
        for (const std::vector<std::string>* pNames :
             {&pFound->record.dataFiles, &pFound->record.otherFiles}) {
            kept.insert(pNames->begin(), pNames->end());
        }
        if (!Readmit(folder, directory, *pFound, *pQueue)) {
            LPDLog(
                "LPDInitGlobal: WARNING Queue %s has no place for the job of record %s; it "
                "is left for the next start\r\n",
                pQueue->m_szName, pFound->path.c_str());
        }
    }
    for (const FoundRecord& found : records) {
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
                RemoveRecord(folder, directory, found, kept);
                break;
            case LPDRecordText::Whole:
                if (!found.record.bAccepted) {
                    const std::string files = FileList(directory, WithoutKept(found.record, kept));
                    RemoveRecord(folder, directory, found, kept);
                    LPDLog("LPDInitGlobal: Removed unfinished job files %s\r\n",
                           files.empty() ? found.path.c_str() : files.c_str());
                }
                break;
        }
    }
}
