#pragma once

#include "datacollection/RecordChunk.h"
#include "usage/ReporterInterface.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QObject;


namespace picojson {
class value;
}

// Turns what a data recorder observes into JSON records and hands them out
// as batch documents: posted to the event service, or saved as a result file.
//
// A record is {"data":{...},"eventName":name,"timestamp":"<decimal µs>"};
// a batch document carries the records under "data" with the installation,
// armband and platform identity, members in ascending byte order of their
// keys, written compactly. Numbers that are not finite are written as null.
//
// Records are taken only while a session is open. An uploading writer keeps
// them in memory and posts a batch at every 3001st record, at most 60 batches
// a session (then the session closes). A batch leaves only while uploading,
// with a session open and the consent check (setConsent) passing. A writer
// that does not upload never posts: it spools its records to a file as they
// come, so memory stays flat however long the session runs. When the spool
// cannot be written (a full disk, a folder that cannot be written) it holds
// at most RecordChunk::kMaxMemoryBytes in memory, all its unsaved records
// together (those set aside for saves that failed too); records past that
// are dropped and counted. A record larger than that bound on its own is
// never kept: it is dropped and counted under a reason of its own, also by an
// uploading writer. Once records are taken again (at the latest when the
// records are saved) a "<prefix>DataLost" record per reason, stamped with the
// first dropped record's time, carries the number dropped as its value and
// the reason ("spoolNotWritable" or "recordTooLarge") as "reason". Sealed
// records move to the spool once it takes writes again.
//
// Result files: <directory>/<sessionId>.json, and on later saves of the same
// session <sessionId>-2.json, -3, ... (never over an existing file), each
// holding the records since the previous good save (one file per armband
// when the armband changed in between). The document is written
// off the main thread to a temporary name, checked through its close and
// renamed into place; when anything fails the records stay for the next
// save.
//
// Main thread only, except where noted; a save's completion comes back on the
// main thread. The destructor waits for a save that is being written.
class DataCollectionWriter {
public:
    struct SaveResult {
        SaveResult() = default;
        SaveResult(bool ok, QString pathOrMessage)
            : ok(ok)
            , pathOrMessage(std::move(pathOrMessage))
        {
        }

        bool ok = false;
        // The last file written (ok) or the error text shown to the user.
        QString pathOrMessage;
        // Every file written, in order: one per armband the records came
        // from (see setArmband).
        QStringList paths;
    };
    using SaveCallback = std::function<void(const SaveResult&)>;

    // Why records were dropped.
    enum class LossReason { SpoolNotWritable, RecordTooLarge };

    static constexpr std::size_t kBatchRecords = 3001;
    static constexpr std::uint16_t kSessionBatches = 60;

    // Posts through `poster` (the process's event poster when null).
    explicit DataCollectionWriter(bool upload, std::unique_ptr<ReporterInterface> poster = nullptr);
    ~DataCollectionWriter();
    DataCollectionWriter(const DataCollectionWriter&) = delete;
    DataCollectionWriter& operator=(const DataCollectionWriter&) = delete;

    bool upload() const { return upload_; }

    void setUuid(std::string uuid) { uuid_ = std::move(uuid); }
    void setLogActions(bool on) { logActions_ = on; }
    void setLogFv(bool on) { logFv_ = on; }
    void setLogEmg(bool on) { logEmg_ = on; }
    void setLogImu(bool on) { logImu_ = on; }
    void setStaging(bool on) { staging_ = on; }
    void setMacAddress(std::string text) { macAddress_ = std::move(text); }
    void setFirmwareVersion(std::string text) { firmwareVersion_ = std::move(text); }
    // The armband the next records come from. Records already taken from
    // another one keep its identity: an uploading writer posts them first
    // (when it may), the others save them to a result file of their own.
    void setArmband(std::string macAddress, std::string firmwareVersion);
    void setSoftwareVersion(std::string text) { softwareVersion_ = std::move(text); }
    void setAppId(std::string text) { appId_ = std::move(text); }
    // Asked before every post; a batch that it refuses stays unsent and is
    // dropped with the session. Unset: always allowed.
    void setConsent(std::function<bool()> consent) { consent_ = std::move(consent); }
    // Where a non-uploading writer spools its records (made when needed).
    void setSpoolDirectory(QString directory) { spoolDirectory_ = std::move(directory); }
    // Called with the session's count of dropped records when a run of drops
    // begins, and every 1000 drops during one.
    void setLossHandler(std::function<void(std::uint64_t lost)> handler) { lossHandler_ = std::move(handler); }

    // Opens a session under `sessionId` unless one is open.
    void startSession(std::string sessionId);
    // Closes the open session; with `flush` (and posting allowed) the
    // buffered records are posted first.
    void stopSession(bool flush);
    // Closes the session, drops its records and clears its identity; uuid,
    // the flags and upload stay.
    void reset();

    bool isRecording() const { return recording_; }
    const std::string& sessionId() const { return sessionId_; }
    const std::string& macAddress() const { return macAddress_; }
    const std::string& firmwareVersion() const { return firmwareVersion_; }
    std::uint16_t batchCount() const { return batchCount_; }
    // Records taken and neither posted nor saved yet.
    std::size_t pendingRecords() const;
    // Bytes of those records held in memory (the rest are spooled).
    std::size_t pendingMemoryBytes() const;
    // Records of this session dropped, for any reason or for one.
    std::uint64_t lostRecords() const;
    std::uint64_t lostRecords(LossReason reason) const { return losses_[index(reason)].total; }
    // Those of them whose DataLost record is not in a file saved yet.
    std::uint64_t unsavedLostRecords(LossReason reason) const;
    const QString& spoolDirectory() const { return spoolDirectory_; }
    // Whether a batch may be posted now.
    bool mayPost() const;

    // Posts the buffered records as one batch (an empty "data" array when
    // there are none) when posting is allowed; otherwise does nothing.
    void flushCollectionBatch();

    // Saves the records not yet saved as a result file in `directory` (a
    // trailing '/' or '\' is ignored); `done` is called on the main thread
    // once the file is in place or has failed. Saves run one after another.
    // Without an open session nothing is written and `done` fails at once.
    void openCollectionFile(const QString& directory, SaveCallback done);

    void recordEvent(std::uint64_t timestamp, const std::string& name);
    void recordBoolEvent(std::uint64_t timestamp, const std::string& name, bool value);
    void recordIntEvent(std::uint64_t timestamp, const std::string& name, int value);
    void recordUint64Event(std::uint64_t timestamp, const std::string& name, std::uint64_t value);
    void recordStringEvent(std::uint64_t timestamp, const std::string& name, const std::string& value);
    void recordStringListEvent(std::uint64_t timestamp, const std::string& name,
                               const std::vector<std::string>& value);
    void recordMapEvent(std::uint64_t timestamp, const std::string& name,
                        const std::map<std::string, std::string>& value);
    void recordMotionEvent(std::uint64_t timestamp, const std::string& name, int type, std::uint8_t direction,
                           std::uint8_t count);
    void recordQuaternionEvent(std::uint64_t timestamp, const std::string& name, float x, float y, float z, float w);
    void recordVectorEvent(std::uint64_t timestamp, const std::string& name, float x, float y, float z);
    void recordEmgEvent(std::uint64_t timestamp, const std::string& name, const std::array<std::int8_t, 8>& emg);
    void recordFeatureVectorEvent(std::uint64_t timestamp, const std::string& name,
                                  const std::array<std::uint16_t, 8>& fv, const std::string& key,
                                  std::uint8_t keyValue);
    void recordMpfEvent(std::uint64_t timestamp, const std::string& name, const std::array<float, 8>& mpf);

    // The batch document around `records` (texts joined by commas).
    std::string documentText(const std::string& records) const;

private:
    struct PendingSave {
        QString directory;
        SaveCallback done;
    };
    static constexpr std::size_t kLossReasons = 2;
    static constexpr std::size_t index(LossReason reason) { return static_cast<std::size_t>(reason); }
    // Records set aside for saving, with the armband they came from, and how
    // many drops of each reason the DataLost records up to them tell.
    struct Sealed {
        std::shared_ptr<RecordChunk> chunk;
        std::string macAddress;
        std::string firmwareVersion;
        std::array<std::uint64_t, kLossReasons> toldLost{};
    };
    // The drops of one reason in this session.
    struct Losses {
        std::uint64_t total = 0;
        // Not yet told by a DataLost record: how many, the prefix of the
        // first one's name, and its time.
        std::uint64_t untold = 0;
        std::string prefix;
        std::uint64_t since = 0;
        // Told by DataLost records taken, and by those in saved files.
        std::uint64_t told = 0;
        std::uint64_t saved = 0;
    };

    void appendRecord(std::uint64_t timestamp, const std::string& name, picojson::value data, bool echo);
    void handOut();
    std::shared_ptr<RecordChunk> newChunk() const;
    void startNextSave();
    // Main thread: takes what the save thread left and goes on.
    void takeFinishedSave();
    // The document's text before and after its records.
    std::pair<std::string, std::string> documentFrame(const std::string& macAddress,
                                                      const std::string& firmwareVersion) const;
    void sealCurrent();
    // Bytes of the sealed records held in memory.
    std::size_t sealedMemoryBytes() const;
    // What the current chunk may hold in memory: the bound, less what the
    // sealed records hold.
    std::size_t currentMemoryLimit() const;
    // Appends `text` to the current chunk within the writer's bound; when it
    // is refused, now and then lets the sealed records try the spool again.
    bool take(const std::string& text);
    bool hasUntoldLosses() const;
    // Appends the DataLost records for the drops not yet told, within
    // `memoryLimit` (as RecordChunk::append). True once they are in.
    bool appendLostRecords(std::size_t memoryLimit);
    void noteLost(LossReason reason, const std::string& name, std::uint64_t timestamp);
    // Moves the memory tails of sealed records to the spool, when no save
    // reads them.
    void retrySealedTails();

    const bool upload_;
    bool recording_ = false;
    std::uint16_t batchCount_ = 0;
    std::string uuid_;
    std::string sessionId_;
    std::string macAddress_;
    std::string firmwareVersion_;
    std::string softwareVersion_;
    std::string appId_;
    std::unique_ptr<ReporterInterface> poster_;
    bool logActions_ = false;
    bool logFv_ = false;
    bool logEmg_ = false;
    bool logImu_ = false;
    bool staging_ = false;
    std::function<bool()> consent_;
    QString spoolDirectory_;
    std::function<void(std::uint64_t)> lossHandler_;
    std::array<Losses, kLossReasons> losses_;
    // The current chunk's bytes on disk when sealed tails were last retried.
    std::size_t onDiskAtRetry_ = 0;
    // Bytes of records refused since sealed tails were last retried; at a
    // retry's worth while records are taken.
    std::size_t refusedSinceRetry_ = RecordChunk::kSpoolWriteBytes;

    // Records taken since the last hand-out or save request.
    std::shared_ptr<RecordChunk> current_;
    // Records handed to saves that have not succeeded yet, oldest first.
    std::vector<Sealed> unsaved_;
    std::vector<PendingSave> pendingSaves_;
    bool saving_ = false;
    std::thread saveThread_;
    // What a finished save leaves for the main thread.
    struct FinishedSave {
        std::vector<std::shared_ptr<RecordChunk>> saved;
        SaveResult result;
        std::shared_ptr<SaveCallback> done;
    };
    std::mutex finishedMutex_;
    std::vector<FinishedSave> finished_;
    // Its signal, emitted by the save thread, reaches takeFinishedSave on
    // the main thread; deleted after the thread is joined, which drops a
    // notice not yet delivered.
    QObject* notifier_ = nullptr;
};
