#include "spool/CLPDSpoolJob.h"

#include <algorithm>

#include "support/LPDLog.h"

CLPDSpoolJob::CLPDSpoolJob(CLPDSpoolFolder& folder) : m_Folder(folder) {}

std::string CLPDSpoolJob::Directory() const {
    return m_RecordPath.empty() ? LPDGetDirectory() : m_Directory;
}

std::string CLPDSpoolJob::NameOf(const std::string& path) const {
    return path.compare(0, m_Directory.size(), m_Directory) == 0 ? path.substr(m_Directory.size())
                                                                 : path;
}

int CLPDSpoolJob::CreateFile(const char* pszName, uint32_t nTick, CLPDSpoolFile& file) {
    const std::string directory = Directory();
    if (!file.Create(directory.c_str(), pszName, nTick)) {
        return 0;
    }
    m_Record.otherFiles.push_back(file.Name());
    if (!m_RecordPath.empty()) {
        if (Save(false)) {
            return 1;
        }
    } else if (m_Folder.CreateRecord(directory, nTick, m_Record, m_RecordPath)) {
        m_Directory = directory;
        return 1;
    } else {
        LPDLog("CLPDSpoolJob::CreateFile: ERROR Cannot create job record %s: %s",
               m_RecordPath.c_str(), LPDErrorText().c_str());
        m_RecordPath.clear();
    }
    m_Record.otherFiles.pop_back();
    file.Discard();
    return 0;
}

void CLPDSpoolJob::ForgetFiles(const std::vector<std::string>& names) {
    for (std::vector<std::string>* pList : {&m_Record.dataFiles, &m_Record.otherFiles}) {
        pList->erase(std::remove_if(pList->begin(), pList->end(),
                                    [&](const std::string& name) {
                                        return std::find(names.begin(), names.end(), name) !=
                                               names.end();
                                    }),
                     pList->end());
    }
}

void CLPDSpoolJob::RemoveFiles(const std::vector<std::string>& paths) noexcept {
    std::vector<std::string> names;
    for (const std::string& path : paths) {
        names.push_back(NameOf(path));
    }
    ForgetFiles(names);
    if (m_RecordPath.empty()) {
        RemovePaths(paths);
    } else if (m_Record.dataFiles.empty() && m_Record.otherFiles.empty()) {
        RemovePaths(paths);
        RemoveAll();
    } else if (!m_Record.bAccepted) {
        // A record that cannot be replaced still names the files: they are deleted all the
        // same, as a job does not keep what it has given up.
        Save(false);
        RemovePaths(paths);
    } else {
        // An accepted job gives up files only at its end (Print's, with its destruction right
        // after), so its record is not written again for them.
        RemovePaths(paths);
    }
}

// The folder's entries are the costly part of a job: a job that is still being received does
// not write its record again for a file it gives up, but deletes the file once the record it
// writes next, for its next file or its acceptance, no longer names it.
void CLPDSpoolJob::GiveUpFile(const std::string& path) noexcept {
    if (m_RecordPath.empty() || m_Record.bAccepted) {
        RemoveFile(path);
        return;
    }
    ForgetFiles({NameOf(path)});
    m_GivenUp.push_back(path);
}

void CLPDSpoolJob::RemovePaths(const std::vector<std::string>& paths) noexcept {
    for (const std::string& path : paths) {
        m_Folder.Remove(path);
    }
}

void CLPDSpoolJob::RemoveAll() noexcept {
    for (const std::vector<std::string>* pList : {&m_Record.dataFiles, &m_Record.otherFiles}) {
        for (const std::string& name : *pList) {
            m_Folder.Remove(m_Directory + name);
        }
    }
    RemovePaths(m_GivenUp);
    m_GivenUp.clear();
    if (!m_RecordPath.empty()) {
        m_Folder.Remove(m_RecordPath);
    }
    m_RecordPath.clear();
    m_Record = CLPDJobRecord();
}

void CLPDSpoolJob::Keep() noexcept {
    m_RecordPath.clear();
    m_Record = CLPDJobRecord();
    m_GivenUp.clear();
}

int CLPDSpoolJob::Accept(const CLPDJobRecord& values, const std::vector<std::string>& dataPaths,
                         bool bSync) {
    // A job given back at start keeps the record it came with.
    if (m_Record.bAccepted) {
        return 1;
    }
    CLPDJobRecord record = values;
    record.bAccepted = true;
    record.nOrder = m_Folder.NextOrder();
    record.dataFiles.clear();
    for (const std::string& path : dataPaths) {
        record.dataFiles.push_back(NameOf(path));
    }
    record.otherFiles.clear();
    for (const std::vector<std::string>* pList : {&m_Record.dataFiles, &m_Record.otherFiles}) {
        for (const std::string& name : *pList) {
            if (std::find(record.dataFiles.begin(), record.dataFiles.end(), name) ==
                record.dataFiles.end()) {
                record.otherFiles.push_back(name);
            }
        }
    }
    const CLPDJobRecord previous = std::move(m_Record);
    m_Record = std::move(record);
    if (!Save(bSync)) {
        m_Record = previous;
        return 0;
    }
    return 1;
}

int CLPDSpoolJob::Save(bool bSync) {
    if (m_Folder.ReplaceRecord(m_RecordPath, m_Record, bSync)) {
        RemovePaths(m_GivenUp);
        m_GivenUp.clear();
        return 1;
    }
    LPDLog("CLPDSpoolJob::Save: ERROR Cannot write job record %s: %s", m_RecordPath.c_str(),
           LPDErrorText().c_str());
    return 0;
}

void CLPDSpoolJob::Restore(const std::string& directory, const std::string& recordPath,
                           const CLPDJobRecord& record) {
    m_Directory = directory;
    m_RecordPath = recordPath;
    m_Record = record;
}
