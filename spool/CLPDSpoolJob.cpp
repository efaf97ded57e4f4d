/*
 * Keeps one job's record in step with its files. CreateFile hands the job itself to
 * CLPDSpoolFile::Create, and through BeforeCreate and Taken the record learns of each name. Files
 * given up wait in m_GivenUp until Append has written their lines, and Complete adds the block
 * that makes the job printable. An empty m_RecordPath means that the job has no record: the first
 * BeforeCreate sets it, and Printed, RemoveAll and Keep clear it through Forget.
 */
#include "spool/CLPDSpoolJob.h"

#include <algorithm>

#include "platform/System.h"
#include "support/LPDLog.h"

namespace {

constexpr const char* kFileKey = "file";
constexpr const char* kGoneKey = "gone";
constexpr const char* kBusyKey = "busy";

}  // namespace

CLPDSpoolJob::CLPDSpoolJob(CLPDSpoolFolder& folder) : m_Folder(folder) {}

std::string CLPDSpoolJob::Directory() const {
    // Without a record the spool directory is asked for anew; with one, the job stays in the
    // folder where its record lies.
    return m_RecordPath.empty() ? LPDGetDirectory() : m_Directory;
}

std::string CLPDSpoolJob::NameOf(const std::string& path) const {
    // With the directory "/spool/", "/spool/a.0001" becomes "a.0001"; a path outside the directory
    // is kept whole.
    return path.compare(0, m_Directory.size(), m_Directory) == 0 ? path.substr(m_Directory.size())
                                                                 : path;
}

int CLPDSpoolJob::CreateFile(const char* pszName, uint32_t nTick, CLPDSpoolFile& file) {
    const std::string directory = Directory();
    // Set before Create, as OpenRecord reads m_nTick and m_Directory when BeforeCreate is called
    // for the first file.
    m_nTick = nTick;
    if (m_RecordPath.empty()) {
        m_Directory = directory;
    }
    return file.Create(directory.c_str(), pszName, nTick, this);
}

// The job's first file takes a free record, or creates one with its header and the file's line
// in one write.
bool CLPDSpoolJob::BeforeCreate(const std::string& name) {
    const std::string line = LPDRecordFileLine(kFileKey, name);
    if (m_RecordPath.empty()) {
        std::string path;
        m_pRecord = OpenRecord(line, path);
        if (!m_pRecord) {
            LPDLog("CLPDSpoolJob::CreateFile: ERROR Cannot create job record %s: %s", path.c_str(),
                   LPDErrorText().c_str());
            return false;
        }
        // Set only once the record is open, so after a failure the next file tries again to make
        // one.
        m_RecordPath = path;
    } else if (!Append(line, false)) {
        return false;
    }
    m_Files.push_back(name);
    m_bComplete = false;
    return true;
}

std::unique_ptr<platform::File> CLPDSpoolJob::OpenRecord(const std::string& line,
                                                         std::string& path) {
    std::unique_ptr<platform::File> pRecord =
        m_Folder.FreeRecords().Take(m_Directory, path, m_nRecordLength);
    // A free record gets the line alone, while a new one below starts with LPDRecordHeader. Take
    // supplies the length that the line's size is added to.
    if (pRecord && pRecord->Write(line.data(), line.size())) {
        m_nRecordLength += line.size();
        m_bRecordLengthKnown = true;
        return pRecord;
    }
    if (pRecord) {
        // A free record that a line cannot be added to names no job: it goes.
        pRecord.reset();
        m_Folder.Remove(path);
    }
    const std::string text = LPDRecordHeader() + line;
    pRecord = m_Folder.CreateRecord(m_Directory, m_nTick, text, path);
    m_nRecordLength = text.size();
    m_bRecordLengthKnown = pRecord != nullptr;
    return pRecord;
}

// Another job's file at that name: the record says that it is not this job's.
bool CLPDSpoolJob::Taken(const std::string& name) {
    // The name must leave m_Files, or Printed and RemoveAll would delete the other job's file.
    m_Files.erase(std::remove(m_Files.begin(), m_Files.end(), name), m_Files.end());
    return Append(LPDRecordFileLine(kBusyKey, name), false);
}

// The lines of the given-up files and text go out in one write, and the files are deleted only
// after it succeeds. On failure m_GivenUp keeps its paths, so the next Append writes their lines
// again.
bool CLPDSpoolJob::Append(const std::string& text, bool bSync) {
    std::string lines;
    for (const std::string& path : m_GivenUp) {
        lines += LPDRecordFileLine(kGoneKey, NameOf(path));
    }
    lines += text;
    // A restored job has its path but no open record; its first append opens it here.
    if (!m_pRecord) {
        m_pRecord = m_Folder.Files().OpenOwn(m_RecordPath.c_str());
    }
    // The record is synced before the folder. The folder needs its own sync because on POSIX
    // systems syncing a file need not put its directory entry on the disk.
    if (!m_pRecord || !m_pRecord->Write(lines.data(), lines.size()) ||
        (bSync && (!m_pRecord->Sync() || !m_Folder.Files().SyncFolder(m_Directory.c_str())))) {
        LPDLog("CLPDSpoolJob::Append: ERROR Cannot write job record %s: %s", m_RecordPath.c_str(),
               LPDErrorText().c_str());
        return false;
    }
    m_nRecordLength += lines.size();
    for (const std::string& path : m_GivenUp) {
        m_Folder.Remove(path);
    }
    m_GivenUp.clear();
    return true;
}

void CLPDSpoolJob::GiveUpFiles(const std::vector<std::string>& paths) noexcept {
    for (const std::string& path : paths) {
        const std::string name = NameOf(path);
        const auto found = std::find(m_Files.begin(), m_Files.end(), name);
        if (found == m_Files.end()) {
            m_Folder.Remove(path);
            continue;
        }
        m_Files.erase(found);
        m_GivenUp.push_back(path);
        // Without one of its files the job counts as unfinished until Complete writes a new block.
        m_bComplete = false;
    }
}

// A record that cannot be written still names the files: they are deleted all the same, as a
// job does not keep what it has given up, and the start deletes an unfinished job's files.
void CLPDSpoolJob::RemoveFiles(const std::vector<std::string>& paths) noexcept {
    GiveUpFiles(paths);
    if (m_GivenUp.empty()) {
        return;
    }
    // The empty text makes Append write just the lines of the files given up, including those left
    // from earlier GiveUpFiles calls.
    if (!Append(std::string(), false)) {
        for (const std::string& path : m_GivenUp) {
            m_Folder.Remove(path);
        }
        m_GivenUp.clear();
    }
}

int CLPDSpoolJob::Complete(const CLPDJobRecord& values, const std::vector<std::string>& dataPaths,
                           bool bSync) {
    CLPDJobRecord block = values;
    // The order is used up even if the write fails: after a failure with 7 the next complete job
    // gets 8. Gaps do no harm, as the recovery only sorts by order.
    block.nOrder = m_Folder.NextOrder();
    block.dataFiles.clear();
    for (const std::string& path : dataPaths) {
        block.dataFiles.push_back(NameOf(path));
    }
    if (m_RecordPath.empty() || !Append(LPDRecordBlock(block), bSync)) {
        return 0;
    }
    // The job's state changes only after the block is written, so a failed call does not make it
    // complete.
    m_nOrder = block.nOrder;
    m_bComplete = true;
    m_bSynced = bSync;
    return 1;
}

bool CLPDSpoolJob::RemoveRecord() noexcept {
    // Windows deletes no file that is open.
    m_pRecord.reset();
    return m_Folder.Remove(m_RecordPath);
}

// The record says printed before the files go; it is closed first, as Windows deletes no file
// that is open.
void CLPDSpoolJob::Printed(bool bHandOver) noexcept {
    if (m_RecordPath.empty()) {
        return;
    }
    // A failure here does not stop the deletion. If the record still says complete at the next
    // start, a missing data file makes the recovery remove the job instead of printing it.
    if (!Append(LPDRecordPrintedLine(), false)) {
        LPDLog("CLPDSpoolJob::Printed: ERROR Cannot mark job record %s as printed\r\n",
               m_RecordPath.c_str());
    }
    m_pRecord.reset();
    // A length of 0 stands for unknown, as for a record found at the start. The path is copied and
    // the file names are moved, which is fine because Forget clears both next.
    CLPDPrintedFiles printed{m_Directory, std::move(m_Files), m_RecordPath,
                             m_bRecordLengthKnown ? m_nRecordLength : 0, m_bSynced};
    if (bHandOver) {
        m_Folder.Cleaner().Delete(std::move(printed));
    } else {
        m_Folder.Cleaner().DeleteNow(printed);
    }
    Forget();
}

// The record goes last: after a crash halfway it still names the remaining files, so the next
// start can find them.
void CLPDSpoolJob::RemoveAll() noexcept {
    for (const std::string& name : m_Files) {
        m_Folder.Remove(m_Directory + name);
    }
    for (const std::string& path : m_GivenUp) {
        m_Folder.Remove(path);
    }
    if (!m_RecordPath.empty()) {
        RemoveRecord();
    }
    Forget();
}

void CLPDSpoolJob::Keep() noexcept {
    Forget();
}

// m_Directory keeps its old value, but with m_RecordPath empty the next CreateFile sets it anew.
void CLPDSpoolJob::Forget() {
    m_pRecord.reset();
    m_RecordPath.clear();
    m_Files.clear();
    m_GivenUp.clear();
    m_bComplete = false;
    m_nOrder = 0;
    m_nRecordLength = 0;
    m_bRecordLengthKnown = false;
}

// The record's givenUp names are not taken over, because the recovery deletes those files itself
// before it restores the job.
void CLPDSpoolJob::Restore(const std::string& directory, const std::string& recordPath,
                           const CLPDJobRecord& record) {
    m_Directory = directory;
    m_RecordPath = recordPath;
    m_pRecord.reset();
    m_Files = record.files;
    m_GivenUp.clear();
    m_bComplete = record.state == LPDJobState::Complete;
    m_nOrder = record.nOrder;
    m_nRecordLength = 0;
    m_bRecordLengthKnown = false;
}
