// A file system for spool tests that works on the real files of a test folder and fails on
// demand: a disk that fills after a number of bytes, a create, rename, remove or sync that
// fails, and a hook that runs after a create has failed. It counts the syncs of files and
// folders, with the files' paths, the syncs started and not waited for, and the lengths of the
// writes.
#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/System.h"

namespace spooltest {

class FakeFileSystem : public platform::FileSystem {
  public:
    // Bytes that writes may still add before the disk is full; negative for no limit. A write
    // that does not fit writes what fits and fails with ENOSPC.
    long long nSpaceLeft = -1;
    // When true for a path, the call fails with EIO and does nothing.
    std::function<bool(const std::string& path)> failCreate;
    std::function<bool(const std::string& from, const std::string& to)> failRename;
    std::function<bool(const std::string& path)> failRemove;
    // When set, every sync of a file or folder, waited for or not, fails with EIO.
    bool bFailSyncs = false;
    // Runs after a create at path has failed, before its caller sees the failure.
    std::function<void(const std::string& path)> afterFailedCreate;

    std::unique_ptr<platform::File> CreateNew(const char* pszPath) override {
        {
            std::lock_guard<std::mutex> lock(m_Guard);
            m_Created.emplace_back(pszPath);
        }
        if (failCreate && failCreate(pszPath)) {
            platform::SetLastError(EIO);
            return nullptr;
        }
        std::unique_ptr<platform::File> pFile = System().CreateNew(pszPath);
        if (!pFile) {
            const int nError = platform::LastError();
            if (afterFailedCreate) {
                afterFailedCreate(pszPath);
            }
            platform::SetLastError(nError);
            return nullptr;
        }
        return std::make_unique<FakeFile>(*this, std::move(pFile), pszPath);
    }
    std::unique_ptr<platform::File> OpenForReading(const char* pszPath) override {
        return System().OpenForReading(pszPath);
    }
    std::unique_ptr<platform::File> OpenOwn(const char* pszPath) override {
        std::unique_ptr<platform::File> pFile = System().OpenOwn(pszPath);
        if (!pFile) {
            return nullptr;
        }
        return std::make_unique<FakeFile>(*this, std::move(pFile), pszPath);
    }
    bool SyncFolder(const char* pszFolder) override {
        if (bFailSyncs) {
            platform::SetLastError(EIO);
            return false;
        }
        std::lock_guard<std::mutex> lock(m_Guard);
        ++m_nFolderSyncs;
        return System().SyncFolder(pszFolder);
    }
    bool Rename(const char* pszFrom, const char* pszTo, bool bDurable) override {
        if (failRename && failRename(pszFrom, pszTo)) {
            platform::SetLastError(EIO);
            return false;
        }
        if (bDurable) {
            std::lock_guard<std::mutex> lock(m_Guard);
            ++m_nDurableRenames;
        }
        return System().Rename(pszFrom, pszTo, bDurable);
    }
    bool Remove(const char* pszPath) override {
        if (failRemove && failRemove(pszPath)) {
            platform::SetLastError(EIO);
            return false;
        }
        return System().Remove(pszPath);
    }
    bool ListFolder(const char* pszPath, std::vector<std::string>& names) override {
        return System().ListFolder(pszPath, names);
    }

    int Syncs() const {
        std::lock_guard<std::mutex> lock(m_Guard);
        return m_nSyncs;
    }
    int FolderSyncs() const {
        std::lock_guard<std::mutex> lock(m_Guard);
        return m_nFolderSyncs;
    }
    // The path of every file synced, in order.
    std::vector<std::string> Synced() const {
        std::lock_guard<std::mutex> lock(m_Guard);
        return m_Synced;
    }
    int StartedSyncs() const {
        std::lock_guard<std::mutex> lock(m_Guard);
        return m_nStartedSyncs;
    }
    // The length of every write of a file, in order.
    std::vector<size_t> WriteLengths() const {
        std::lock_guard<std::mutex> lock(m_Guard);
        return m_WriteLengths;
    }
    int DurableRenames() const {
        std::lock_guard<std::mutex> lock(m_Guard);
        return m_nDurableRenames;
    }
    // Every path a create was asked for, in order.
    std::vector<std::string> Created() const {
        std::lock_guard<std::mutex> lock(m_Guard);
        return m_Created;
    }

  private:
    class FakeFile : public platform::File {
      public:
        FakeFile(FakeFileSystem& files, std::unique_ptr<platform::File> pFile, std::string path)
            : m_Files(files), m_pFile(std::move(pFile)), m_Path(std::move(path)) {}
        int Read(void* pData, int nLength) override { return m_pFile->Read(pData, nLength); }
        bool Write(const void* pData, size_t nLength) override {
            {
                std::lock_guard<std::mutex> lock(m_Files.m_Guard);
                m_Files.m_WriteLengths.push_back(nLength);
            }
            const size_t nFits = m_Files.Take(nLength);
            if (nFits > 0 && !m_pFile->Write(pData, nFits)) {
                return false;
            }
            if (nFits < nLength) {
                platform::SetLastError(ENOSPC);
                return false;
            }
            return true;
        }
        bool Sync() override {
            return Count([&] {
                       ++m_Files.m_nSyncs;
                       m_Files.m_Synced.push_back(m_Path);
                   }) &&
                   m_pFile->Sync();
        }
        void StartSync() override {
            if (Count([&] { ++m_Files.m_nStartedSyncs; })) {
                m_pFile->StartSync();
            }
        }
        bool Close() override { return m_pFile->Close(); }

      private:
        // A sync of either kind: fails with EIO when syncs fail, else is counted by count.
        bool Count(const std::function<void()>& count) {
            if (m_Files.bFailSyncs) {
                platform::SetLastError(EIO);
                return false;
            }
            std::lock_guard<std::mutex> lock(m_Files.m_Guard);
            count();
            return true;
        }

        FakeFileSystem& m_Files;
        std::unique_ptr<platform::File> m_pFile;
        std::string m_Path;
    };

    // How much of nLength bytes the disk takes.
    size_t Take(size_t nLength) {
        std::lock_guard<std::mutex> lock(m_Guard);
        if (nSpaceLeft < 0) {
            return nLength;
        }
        const size_t nFits = std::min(nLength, static_cast<size_t>(nSpaceLeft));
        nSpaceLeft -= static_cast<long long>(nFits);
        return nFits;
    }

    mutable std::mutex m_Guard;
    std::vector<std::string> m_Created;
    int m_nSyncs = 0;
    int m_nFolderSyncs = 0;
    std::vector<std::string> m_Synced;
    int m_nStartedSyncs = 0;
    std::vector<size_t> m_WriteLengths;
    int m_nDurableRenames = 0;
};

}  // namespace spooltest
