// Fixtures for the print job, queue and queue table tests: a folder of the test's own with its
// settings file and log, a fake clock and output device, and a loopback reader for the text
// that a status operation sends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/CTCPSocket.h"
#include "platform/Environment.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "spool/CLPDJob.h"
#include "spool/CLPDJobRecord.h"
#include "spool/CLPDSpoolFile.h"
#include "spool/CLPDSpoolFolder.h"
#include "support/LPDLog.h"
#include "tests/common/Environment.h"
#include "tests/common/Files.h"
#include "tests/common/Loopback.h"
#include "tests/common/SettingsStore.h"
#include "tests/common/SettingsText.h"
#include "tests/common/SystemErrors.h"
#include "tests/common/Wait.h"
#include "tests/unit/PlatformTestSupport.h"

namespace spooltest {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::WriteFile;

// Waits until done() holds, at most five seconds; false when it never did.
inline bool Eventually(const std::function<bool()>& done) {
    return testsupport::WaitUntil(std::chrono::seconds(5), done);
}

// The system's error text for code, as the log lines carry it.
inline std::string ErrorText(int code) {
    platform::SetLastError(code);
    return LPDErrorText();
}

// A folder of the test's own that holds its settings file, its spool files and the log; the
// settings name it as the spool directory.
class SpoolFolder {
  public:
    SpoolFolder() : m_Path(m_Folder.Path()), m_Settings(m_Path + "registry.reg") {
        EXPECT_FALSE(m_Path.empty()) << "no test folder";
        WriteSettings("");
    }
    SpoolFolder(const SpoolFolder&) = delete;
    SpoolFolder& operator=(const SpoolFolder&) = delete;

    // The settings: the "Directory" value, then the further lines given.
    void WriteSettings(const std::string& more) {
        m_Settings.Write(testsupport::SettingsText()
                             .Key(testsupport::kServerKey)
                             .String("Directory", m_Path)
                             .Line("")
                             .Text() +
                         more);
    }
    // The settings: the whole text given.
    void WriteSettingsText(const std::string& text) { m_Settings.Write(text); }

    // A path in the folder.
    std::string Path(const std::string& name) const { return m_Path + name; }

    // The log's messages, one after the other, without their time stamps.
    std::string LogMessages() const {
        static const std::regex stamp("(^|\n)\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}:\\d{2} : ");
        return std::regex_replace(ReadFile(Path("ZepLPDServer.log")), stamp, "$1");
    }

  private:
    platformtest::ScratchFolder m_Folder;
    std::string m_Path;
    testsupport::ScopedSettingsStore m_Settings;
};

// The folder's entries but the settings file, the log and the free job records, sorted.
inline std::vector<std::string> FolderEntries(const SpoolFolder& folder) {
    std::vector<std::string> names;
    platform::FileSystem::System().ListFolder(folder.Path("").c_str(), names);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&folder](const std::string& name) {
                                   return name == "registry.reg" || name == "ZepLPDServer.log" ||
                                          testsupport::IsFreeJobRecord(folder.Path(""), name);
                               }),
                names.end());
    std::sort(names.begin(), names.end());
    return names;
}

// A complete job as reception leaves it: its data file in the folder, named in its record,
// host and user set, the record's block for queue "lp" written. The spool folder is the test's
// (its settings name it).
inline std::unique_ptr<CLPDJob> MakeJob(const SpoolFolder& folder, const std::string& data,
                                        const char* pszUser = "alice",
                                        const char* pszJobName = "report",
                                        CLPDSpoolFolder& spool = CLPDSpoolFolder::System()) {
    static uint32_t nTick = 0;
    auto pJob = std::make_unique<CLPDJob>(nullptr, spool);
    CLPDSpoolFile file(spool.Files());
    EXPECT_EQ(1, pJob->Spool().CreateFile("dfA001client", ++nTick, file));
    EXPECT_EQ(1, file.Write(data.data(), data.size()));
    EXPECT_EQ(1, file.Close());
    EXPECT_EQ(folder.Path(file.Name()), file.Path());
    file.Keep();
    pJob->AddDataFile(file.Path().c_str(), "dfA001client");
    std::snprintf(pJob->m_szHost, sizeof pJob->m_szHost, "%s", "client");
    std::snprintf(pJob->m_szUser, sizeof pJob->m_szUser, "%s", pszUser);
    std::snprintf(pJob->m_szJobName, sizeof pJob->m_szJobName, "%s", pszJobName);
    std::snprintf(pJob->m_szQueue, sizeof pJob->m_szQueue, "%s", "lp");
    EXPECT_EQ(1, pJob->Complete("", false));
    return pJob;
}

// Bytes whose value tells their position, so that a lost or repeated byte shows.
inline std::string Pattern(size_t nLength) {
    std::string data(nLength, '\0');
    for (size_t i = 0; i < nLength; ++i) {
        data[i] = static_cast<char>(i % 251);
    }
    return data;
}

// One write call that the device saw.
struct WriteAttempt {
    uint32_t nStart;      // the clock when the call came
    std::string offered;  // the bytes offered
};

// A clock that moves only in Sleep and by nWriteCost per device write, and one output device,
// "printer", that takes what accept says. Set the knobs before a printing thread uses them.
class FakeEnvironment : public platform::Environment {
  public:
    // How many bytes attempt nAttempt (from 0) takes of nLength; -1 is a failed write.
    std::function<int(int nAttempt, int nLength)> accept = [](int, int nLength) { return nLength; };
    // Runs on the printing thread when a write begins, before the device takes anything.
    std::function<void(int nAttempt)> onWrite;
    uint32_t nWriteCost = 0;
    // Whether open nOpen (from 0) of "printer" succeeds; every one does when not set.
    std::function<bool(size_t nOpen)> opens;
    uint32_t nOpenCost = 0;
    // Pauses really wait (a stop wakes them) instead of moving the clock.
    bool bRealSleep = false;
    // The device cannot hand its document on: Finish fails with EIO.
    bool bFinishFails = false;

    explicit FakeEnvironment(uint32_t nStart = 1000) : m_nNow(nStart) {}

    uint32_t TickCount() override {
        std::lock_guard<std::mutex> lock(m_Guard);
        return m_nNow;
    }
    void Sleep(uint32_t nMilliseconds) override {
        if (bRealSleep) {
            platform::SleepMs(nMilliseconds);
        }
        std::lock_guard<std::mutex> lock(m_Guard);
        m_Sleeps.push_back(nMilliseconds);
        m_nNow += nMilliseconds;
    }
    std::unique_ptr<platform::OutputDevice> OpenOutputDevice(const char* pszName, uint32_t nStallMs,
                                                             const char* pszDocument) override {
        size_t nOpen;
        {
            std::lock_guard<std::mutex> lock(m_Guard);
            nOpen = m_Opens.size();
            m_Opens.push_back({m_nNow, nStallMs, pszName, pszDocument});
            m_nNow += nOpenCost;
        }
        if (std::string(pszName) != "printer" || (opens && !opens(nOpen))) {
            platform::SetLastError(testsupport::kErrorFileNotFound);
            return nullptr;
        }
        return std::make_unique<Device>(*this);
    }

    std::vector<WriteAttempt> Attempts() const {
        std::lock_guard<std::mutex> lock(m_Guard);
        return m_Attempts;
    }
    std::string Received() const {
        std::lock_guard<std::mutex> lock(m_Guard);
        return m_Received;
    }
    // One open call that the device saw: the clock when it came, the stall time asked for, the
    // device's name and the job's document name.
    struct Open {
        uint32_t nStart;
        uint32_t nStallMs;
        std::string name;
        std::string document;
    };
    std::vector<Open> Opens() const {
        std::lock_guard<std::mutex> lock(m_Guard);
        return m_Opens;
    }
    std::vector<uint32_t> Sleeps() const {
        std::lock_guard<std::mutex> lock(m_Guard);
        return m_Sleeps;
    }
    // How many opened devices were told that their job was written to its end (Finish).
    size_t Finished() const {
        std::lock_guard<std::mutex> lock(m_Guard);
        return m_nFinished;
    }

  private:
    class Device : public platform::OutputDevice {
      public:
        explicit Device(FakeEnvironment& env) : m_Env(env) {}
        int Write(const unsigned char* pData, int nLength) override {
            return m_Env.Write(pData, nLength);
        }
        bool Finish() override {
            std::lock_guard<std::mutex> lock(m_Env.m_Guard);
            ++m_Env.m_nFinished;
            if (m_Env.bFinishFails) {
                platform::SetLastError(EIO);
            }
            return !m_Env.bFinishFails;
        }

      private:
        FakeEnvironment& m_Env;
    };

    int Write(const unsigned char* pData, int nLength) {
        int nAttempt;
        {
            std::lock_guard<std::mutex> lock(m_Guard);
            nAttempt = static_cast<int>(m_Attempts.size());
            m_Attempts.push_back(
                {m_nNow, std::string(reinterpret_cast<const char*>(pData), nLength)});
        }
        if (onWrite) {
            onWrite(nAttempt);
        }
        const int nTaken = accept(nAttempt, nLength);
        {
            std::lock_guard<std::mutex> lock(m_Guard);
            m_nNow += nWriteCost;
            if (nTaken > 0) {
                m_Received.append(reinterpret_cast<const char*>(pData), nTaken);
            }
        }
        if (nTaken < nLength) {
            platform::SetLastError(EIO);
        }
        return nTaken;
    }

    mutable std::mutex m_Guard;
    uint32_t m_nNow;
    std::vector<WriteAttempt> m_Attempts;
    std::vector<Open> m_Opens;
    std::vector<uint32_t> m_Sleeps;
    std::string m_Received;
    size_t m_nFinished = 0;
};

// Reads what a status operation sends to a client, over a loopback connection.
class StatusReader {
  public:
    StatusReader() {
        EXPECT_EQ(m_Listener.Startup(), 1);
        EXPECT_EQ(m_Listener.Listen("127.0.0.1", 0), 1);
        m_nPort = platformtest::LocalPort(static_cast<int>(m_Listener.Handle()));
    }
    ~StatusReader() {
        m_Listener.Close();
        m_Listener.Cleanup();
    }
    StatusReader(const StatusReader&) = delete;
    StatusReader& operator=(const StatusReader&) = delete;

    std::string Read(const std::function<void(CTCPSocket*)>& report) {
        testsupport::Client client(m_nPort);
        EXPECT_TRUE(client.Connected());
        std::unique_ptr<CTCPSocket> pServer(m_Listener.Accept(nullptr, 0));
        std::string text;
        if (pServer) {
            report(pServer.get());
            pServer->Close();
            text = client.ReadAll();
        }
        return text;
    }

  private:
    CTCPSocket m_Listener;
    int m_nPort = 0;
};

// A complete job's record: the values a start needs, with the data files in order.
inline CLPDJobRecord Accepted(uint64_t nOrder, const std::string& queue,
                              const std::vector<std::string>& dataFiles) {
    CLPDJobRecord record;
    record.state = LPDJobState::Complete;
    record.nOrder = nOrder;
    record.queue = queue;
    record.host = "client";
    record.user = "user" + std::to_string(nOrder);
    record.jobName = "job" + std::to_string(nOrder);
    record.fileName = "file.txt";
    record.dataFiles = dataFiles;
    return record;
}

}  // namespace spooltest
