/*
 * Serialises events to JSON records, gathers them in chunks, and either posts them in batches or
 * saves them to files. Each record method ends in appendRecord, which fills current_; an uploading
 * writer empties it through handOut, while the other kind seals it into unsaved_ until a save has
 * written it. A save runs on its own thread over shared chunks and reports back through finished_
 * and a queued signal, so the session's state is changed on the main thread alone. Records that
 * cannot be kept are counted and later told in DataLost records. Nothing is recorded before
 * startSession.
 */
#include "datacollection/DataCollectionWriter.h"

#include "common/TextForms.h"
#include "datacollection/DataCollectionLog.h"
#include "usage/Reporter.h"
#include "usage/UsageEventRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>

#include <picojson.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Elements go through jsonNumber, as quaternion and vector members do, because constructing a
// picojson::value directly from a NaN or infinite double throws.
picojson::value numberArray(const float* values, std::size_t n)
{
    picojson::array out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(jsonNumber(static_cast<double>(values[i])));
    return picojson::value(std::move(out));
}

template <typename Integer, std::size_t N>
picojson::value integerArray(const std::array<Integer, N>& values)
{
    // The 8-bit and 16-bit integers passed here fit a double exactly, so the cast loses nothing.
    picojson::array out;
    out.reserve(N);
    for (Integer v : values)
        out.push_back(picojson::value(static_cast<double>(v)));
    return picojson::value(std::move(out));
}

// The "reason" of a DataLost record.
const char* lossReasonText(std::size_t reason)
{
    // The argument is an index into losses_, so index 0 has to stay LossReason::SpoolNotWritable,
    // and a further reason would need a text of its own here.
    return reason == 0 ? "spoolNotWritable" : "recordTooLarge";
}

picojson::value valueObject(picojson::value value)
{
    picojson::object data;
    data["value"] = std::move(value);
    return picojson::value(std::move(data));
}

// A directory as the user gave it, with trailing '/' or '\' removed (the
// root stays "/").
QString cleanDirectory(QString directory)
{
    // "/data//" becomes "/data", while "///" stops at "/" because the last character is never
    // removed. An empty text stays empty.
    while (directory.size() > 1 && (directory.endsWith(QLatin1Char('/')) || directory.endsWith(QLatin1Char('\\'))))
        directory.chop(1);
    return directory;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Moves `from` to `to` unless `to` exists. Returns 0, or the errno value.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two values mean that the no-replace form is unsupported. Anything else, EEXIST
    // included, is the real answer and goes back to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the no-replace form: a hard link fails when the
    // name is taken; those without links fall back to a look first.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    // A taken name is reported at once so that the caller can try the next one; other link
    // failures go on to the plain rename.
    if (errno == EEXIST)
        return EEXIST;
    if (::access(to.constData(), F_OK) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

// Whether `name` is a save's temporary file: "." + a session id in the
// form the recorders give it + ".json-" + mkstemp's six characters. The
// folder is the user's: nothing else in it is touched.
bool isSaveTemporaryName(const QString& name)
{
    // The match covers the whole name because the directory listing's wildcard is wider:
    // ".notes.json-backup" passes the wildcard but is rejected here for lacking a session id. The
    // pattern is compiled once.
    static const QRegularExpression pattern(QStringLiteral(
        "^\\.[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\.json-[A-Za-z0-9]{6}$"));
    return pattern.match(name).hasMatch();
}

// Removes the temporaries that saves which never finished (the program was
// killed, the machine went down) left in `directory`. A save holds a lock on
// its temporary while it writes it, so only the abandoned ones can be locked
// here.
void removeAbandonedTemporaries(const QDir& dir)
{
    // The names start with a dot, so without QDir::Hidden the listing would leave them out.
    const QStringList names = dir.entryList({QStringLiteral(".*.json-*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!isSaveTemporaryName(name))
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO
        // that happens to have a matching name.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info {};
        // The checks run on the open descriptor, cheapest first, and the lock comes last. LOCK_NB
        // makes a temporary that a running save holds fail here at once instead of waiting for
        // that save to end.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The name is removed while the lock is held, so a save waiting in makeLockedTemporary
            // gets the lock only afterwards and then sees a link count of 0.
            if (::unlink(path.constData()) == 0)
                qCDebug(vezDataCollection).noquote() << "Removed the unfinished save" << dir.filePath(name);
        }
        ::close(fd);
    }
}

// Makes a rename in `directory` durable.
void syncDirectory(const QString& directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // EINVAL comes from file systems that cannot sync a directory. Other failures are only logged,
    // since the file itself is already written and renamed.
    if (::fsync(fd) != 0 && errno != EINVAL)
        qCDebug(vezDataCollection).noquote() << "Could not sync" << directory << ":" << std::strerror(errno);
    ::close(fd);
}

// A new temporary for a save, locked for as long as its descriptor is open;
// -1 when none can be made.
int makeLockedTemporary(QByteArray& path, const QByteArray& pattern)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        // mkostemp overwrites the X characters in place, so each attempt has to start from the
        // untouched pattern. Calling data() detaches path from pattern's shared buffer, which
        // keeps the pattern intact.
        path = pattern;
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat info {};
        // Another save's clean-up may have taken it between its making and
        // the lock: then it has no name any more.
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    // Reached only when four temporaries in a row could not be locked while still having a name.
    return -1;
}

// Writes one result file: the document's frame around the chunks' records.
// Runs on the save thread.
DataCollectionWriter::SaveResult writeResultFile(const QString& directory, const QString& sessionId,
                                                 const std::string& head, const std::string& tail,
                                                 const std::vector<std::shared_ptr<RecordChunk>>& chunks)
{
    const QDir dir(directory);
    const QString firstPath = dir.filePath(sessionId + QStringLiteral(".json"));
    const auto couldNotOpen = [&] {
        return DataCollectionWriter::SaveResult{
            false, QStringLiteral("Could not open %1 to store data collection file.").arg(firstPath)};
    };

    // Runs before this save makes its own temporary, so the clean-up has only the leftovers and
    // other saves' files to look at.
    removeAbandonedTemporaries(dir);
    QByteArray temporary;
    const int fd =
        makeLockedTemporary(temporary, QFile::encodeName(dir.filePath(QStringLiteral(".%1.json-XXXXXX").arg(sessionId))));
    if (fd < 0)
        return couldNotOpen();
    // The lock lasts until the file has its final name: a second descriptor
    // of the same open file holds it past the close below.
    struct LockHolder {
        int fd;
        ~LockHolder()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } lock{::fcntl(fd, F_DUPFD_CLOEXEC, 0)};

    // The first error is kept and turns the later writes into no-ops, so the steps below can
    // follow one another without a check after each.
    std::string error;
    const auto put = [&](const char* data, std::size_t size) {
        if (error.empty() && !writeAll(fd, data, size))
            error = std::strerror(errno);
    };
    put(head.data(), head.size());
    bool first = true;
    for (const auto& chunk : chunks) {
        // Empty chunks are passed over before the comma is considered. Chunks of 3, 0 and 2
        // records therefore get one comma between the third and fourth record, and the array stays
        // valid JSON.
        if (!error.empty() || chunk->count() == 0)
            continue;
        if (!first)
            put(",", 1);
        first = false;
        if (error.empty())
            chunk->copyTo(fd, &error);
    }
    put(tail.data(), tail.size());
    // mkostemp creates the file readable by its owner alone; this gives the result the usual
    // permissions before it gets its final name.
    if (error.empty())
        ::fchmod(fd, 0644);
    // A delayed write can fail only here (network and removable file
    // systems report a full disk at sync or close).
    if (error.empty() && ::fsync(fd) != 0 && errno != EINVAL)
        error = std::strerror(errno);
    // The close runs whether or not a write failed, but its error counts only when no earlier one
    // explains the failure.
    if (::close(fd) != 0 && error.empty())
        error = std::strerror(errno);
    // Up to here only the temporary exists, so removing it leaves no partial result under a name
    // the user would take for a finished file.
    if (!error.empty()) {
        ::unlink(temporary.constData());
        return {false, QStringLiteral("Could not write %1 to store data collection file: %2")
                           .arg(firstPath, QString::fromStdString(error))};
    }

    // The first save of a session is named after its id, later ones get "-2", "-3" and so on. Only
    // EEXIST moves on to the next number, so an existing result is kept and any other error ends
    // the loop.
    for (int n = 1;; ++n) {
        const QString path =
            n == 1 ? firstPath : dir.filePath(QStringLiteral("%1-%2.json").arg(sessionId).arg(n));
        const int result = renameNoReplace(temporary, QFile::encodeName(path));
        if (result == 0) {
            // The file's content was synced before the rename; syncing the directory afterwards
            // makes the new name last through a crash as well.
            syncDirectory(directory);
            return {true, path};
        }
        if (result != EEXIST) {
            ::unlink(temporary.constData());
            return {false, QStringLiteral("Could not write %1 to store data collection file: %2")
                               .arg(path, systemError(result))};
        }
    }
}

} // namespace

// Tells the main thread that a save has ended. It is a signal connected on
// the main thread, so the save thread hands no object of its own through Qt's
// queue: what the save produced passes under the writer's lock, where a
// thread sanitizer sees the order (it cannot see inside Qt's queue).
class DataCollectionSaveNotifier : public QObject {
    Q_OBJECT

Q_SIGNALS:
    // Emitted from the save thread. It carries no data: the slot finds the result in finished_.
    void finished();
};

// A null poster is replaced by a Reporter, so handOut can use poster_ without a check.
DataCollectionWriter::DataCollectionWriter(bool upload, std::unique_ptr<ReporterInterface> poster)
    : upload_(upload)
    , poster_(poster ? std::move(poster) : std::make_unique<Reporter>())
    , spoolDirectory_(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                      + QStringLiteral("/datacollection"))
{
    auto* notifier = new DataCollectionSaveNotifier();
    // The notifier is also the connection's context object, so the lambda runs on the thread that
    // built the writer, and deleting the notifier drops a call still queued that would otherwise
    // reach a destroyed writer.
    QObject::connect(notifier, &DataCollectionSaveNotifier::finished, notifier, [this] { takeFinishedSave(); },
                     Qt::QueuedConnection);
    notifier_ = notifier;
}

DataCollectionWriter::~DataCollectionWriter()
{
    // The file the user asked for is finished, not torn off.
    if (saveThread_.joinable())
        saveThread_.join();
    // Deleted after the join, because the save thread emits through this object as its last step.
    delete notifier_;
}

// Chunks that a running save is writing still count, since they leave unsaved_ only once
// takeFinishedSave learns that they reached a file.
std::size_t DataCollectionWriter::pendingRecords() const
{
    std::size_t n = current_ ? current_->count() : 0;
    for (const Sealed& sealed : unsaved_)
        n += sealed.chunk->count();
    return n;
}

std::size_t DataCollectionWriter::pendingMemoryBytes() const
{
    std::size_t n = current_ ? current_->memoryBytes() : 0;
    for (const Sealed& sealed : unsaved_)
        n += sealed.chunk->memoryBytes();
    return n;
}

// Covers the whole session, including drops already told in a DataLost record, and goes back to 0
// with reset.
std::uint64_t DataCollectionWriter::lostRecords() const
{
    std::uint64_t n = 0;
    for (const Losses& losses : losses_)
        n += losses.total;
    return n;
}

std::uint64_t DataCollectionWriter::unsavedLostRecords(LossReason reason) const
{
    const Losses& losses = losses_[index(reason)];
    // The subtraction cannot wrap: total equals told plus untold, and saved is only ever raised to
    // an earlier value of told. With 12 dropped and 9 of them told in a saved file, 3 remain.
    return losses.total - losses.saved;
}

bool DataCollectionWriter::mayPost() const
{
    // Consent is asked for at each call, so a withdrawal applies to the very next batch. A writer
    // without a consent function counts as allowed.
    return upload_ && recording_ && (!consent_ || consent_());
}

std::shared_ptr<RecordChunk> DataCollectionWriter::newChunk() const
{
    // Uploading writers hand out every 3001 records, so memory is their
    // bound; the others keep everything until it is saved.
    return upload_ ? RecordChunk::inMemory() : RecordChunk::spooled(spoolDirectory_);
}

void DataCollectionWriter::startSession(std::string sessionId)
{
    // A start during an open session is ignored and the running session keeps its id; stopSession
    // has to come first.
    if (recording_)
        return;
    sessionId_ = std::move(sessionId);
    recording_ = true;
}

void DataCollectionWriter::stopSession(bool flush)
{
    if (!recording_)
        return;
    // Only an uploading writer can flush. For the other kind whatever has not been saved is
    // discarded by the reset, except what a running save still holds through its own references.
    if (flush && mayPost())
        handOut();
    reset();
}

// Everything that belongs to the session goes, including appId_ and softwareVersion_, which have
// to be set again for the next one. The upload choice, consent, uuid_ and echo settings stay.
void DataCollectionWriter::reset()
{
    recording_ = false;
    losses_ = {};
    onDiskAtRetry_ = 0;
    // Starting at the threshold makes the first refused record of a session trigger a retry at
    // once.
    refusedSinceRetry_ = RecordChunk::kSpoolWriteBytes;
    current_.reset();
    unsaved_.clear();
    sessionId_.clear();
    macAddress_.clear();
    firmwareVersion_.clear();
    softwareVersion_.clear();
    appId_.clear();
    batchCount_ = 0;
}

void DataCollectionWriter::setArmband(std::string macAddress, std::string firmwareVersion)
{
    // A document names one armband, so records gathered under the old identity are closed off
    // before it changes. A repeat of the same address and version changes nothing and splits
    // nothing.
    if (recording_ && current_ && current_->count() > 0
        && (macAddress != macAddress_ || firmwareVersion != firmwareVersion_)) {
        if (!upload_)
            sealCurrent();
        else if (mayPost())
            handOut();
    }
    // Assigned last because sealCurrent and handOut read the old values for the records they close
    // off.
    macAddress_ = std::move(macAddress);
    firmwareVersion_ = std::move(firmwareVersion);
}

void DataCollectionWriter::sealCurrent()
{
    // Drops not yet told are written before the chunk closes, so the file that holds the
    // surrounding records also tells of the gap. This makes a chunk if there is none and ignores
    // the memory limit, as the few small records must fit even when memory is full.
    if (hasUntoldLosses()) {
        if (!current_)
            current_ = newChunk();
        appendLostRecords(RecordChunk::kUnbounded);
    }
    if (!current_)
        return;
    current_->seal();
    Sealed sealed{std::move(current_), macAddress_, firmwareVersion_, {}};
    // Remembers how many drops had been told by this point; takeFinishedSave counts them as saved
    // once this chunk is in a file.
    for (std::size_t reason = 0; reason < kLossReasons; ++reason)
        sealed.toldLost[reason] = losses_[reason].told;
    unsaved_.push_back(std::move(sealed));
}

std::size_t DataCollectionWriter::sealedMemoryBytes() const
{
    std::size_t n = 0;
    for (const Sealed& sealed : unsaved_)
        n += sealed.chunk->memoryBytes();
    return n;
}

std::size_t DataCollectionWriter::currentMemoryLimit() const
{
    // Sealed chunks and the current one share a single limit. The min keeps the unsigned
    // subtraction from wrapping when the sealed ones hold more than the limit, which leaves 0 for
    // new records.
    return RecordChunk::kMaxMemoryBytes - std::min(sealedMemoryBytes(), RecordChunk::kMaxMemoryBytes);
}

bool DataCollectionWriter::take(const std::string& text)
{
    if (current_->append(text, currentMemoryLimit())) {
        // Sets the counter back to the threshold, so the next refusal after a success retries
        // immediately.
        refusedSinceRetry_ = RecordChunk::kSpoolWriteBytes;
        return true;
    }
    // The sealed records may hold the memory, and only a write of theirs
    // frees it: tried at the first record refused, then as often as the
    // current chunk tries its own.
    refusedSinceRetry_ += text.size();
    // A retry can help only if sealed chunks hold memory and no save is reading them. An uploading
    // writer has no spool to write to.
    if (upload_ || refusedSinceRetry_ < RecordChunk::kSpoolWriteBytes || sealedMemoryBytes() == 0 || saving_)
        return false;
    refusedSinceRetry_ = 0;
    retrySealedTails();
    // The limit is computed afresh because the retry may have moved sealed bytes to disk. A second
    // refusal is final for this record.
    return current_->append(text, currentMemoryLimit());
}

void DataCollectionWriter::flushCollectionBatch()
{
    if (mayPost())
        handOut();
}

// The armband is passed in because a sealed chunk may belong to an earlier one; the other members
// come from the current session.
std::pair<std::string, std::string> DataCollectionWriter::documentFrame(const std::string& macAddress,
                                                                        const std::string& firmwareVersion) const
{
    // "appId" and "data" sort before every other key, so the records sit
    // between the first member and the rest.
    picojson::object rest;
    rest["firmwareVersion"] = picojson::value(firmwareVersion);
    rest["macAddress"] = picojson::value(macAddress);
    rest["operatingSystemName"] = picojson::value(QSysInfo::productType().toStdString());
    rest["operatingSystemVersion"] = picojson::value(QSysInfo::productVersion().toStdString());
    rest["sessionId"] = picojson::value(sessionId_);
    rest["softwarePlatform"] = picojson::value(std::string("Linux"));
    rest["softwareVersion"] = picojson::value(softwareVersion_);
    rest["uuid"] = picojson::value(uuid_);
    std::string head = "{\"appId\":" + picojson::value(appId_).serialize() + ",\"data\":[";
    // Dropping the first character removes the opening brace, so {"firmwareVersion":"1"} becomes
    // ],"firmwareVersion":"1"} and continues the object that head opened.
    std::string tail = "]," + picojson::value(std::move(rest)).serialize().substr(1);
    return {std::move(head), std::move(tail)};
}

std::string DataCollectionWriter::documentText(const std::string& records) const
{
    const auto frame = documentFrame(macAddress_, firmwareVersion_);
    return frame.first + records + frame.second;
}

// Callers check mayPost first; this method does not. Without a current chunk the document goes out
// with an empty data array and still counts as a batch.
void DataCollectionWriter::handOut()
{
    const std::string records = current_ ? current_->text() : std::string();
    current_.reset();
    poster_->report(documentText(records), staging_);
    ++batchCount_;
    if (batchCount_ >= kSessionBatches) {
        qCDebug(vezDataCollection).noquote()
            << "Session" << sessionId_.c_str() << "handed out its" << kSessionBatches
            << "batches; recording stops until the next session";
        // Ends the session from inside a hand-out, so callers must not expect current_, sessionId_
        // or recording_ to be unchanged afterwards.
        reset();
    }
}

// Callers have checked that a session is open. The record is serialised first, because its size
// decides whether it can be kept at all.
void DataCollectionWriter::appendRecord(std::uint64_t timestamp, const std::string& name, picojson::value data,
                                        bool echo)
{
    picojson::object record;
    record["data"] = std::move(data);
    record["eventName"] = picojson::value(name);
    // Written as text because a JSON number here is a double, which holds integers exactly only up
    // to 2^53.
    record["timestamp"] = picojson::value(uint64ToDecimalString(timestamp));
    const std::string text = picojson::value(std::move(record)).serialize();

    if (!current_)
        current_ = newChunk();
    // Told before the new record, so the DataLost entry stands where the gap is. If it does not
    // fit, its counts stay and the next record tries again.
    if (hasUntoldLosses())
        appendLostRecords(currentMemoryLimit());
    // However the spool fares, such a record could never be held.
    if (text.size() > RecordChunk::kMaxMemoryBytes) {
        noteLost(LossReason::RecordTooLarge, name, timestamp);
        return;
    }
    if (!take(text)) {
        noteLost(LossReason::SpoolNotWritable, name, timestamp);
        return;
    }
    if (!upload_ && current_->bytesOnDisk() != onDiskAtRetry_) {
        // The spool took a write: records sealed while it could not may move
        // there too.
        onDiskAtRetry_ = current_->bytesOnDisk();
        retrySealedTails();
    }
    if (upload_ && current_->count() >= kBatchRecords) {
        if (mayPost()) {
            handOut();
        } else {
            // Nobody may receive them; holding them would only grow.
            qCDebug(vezDataCollection) << "A batch of" << current_->count()
                                       << "records was dropped: data collection is not allowed";
            // Only the full batch goes; the session continues, and the next record starts a new
            // chunk.
            current_.reset();
        }
    }
    // Records that were refused returned earlier, so the echo shows only those that were accepted.
    if (echo) {
        std::cout << text << '\n';
        std::cout.flush();
    }
}

void DataCollectionWriter::noteLost(LossReason reason, const std::string& name, std::uint64_t timestamp)
{
    Losses& losses = losses_[index(reason)];
    // The first drop since the last telling fixes the prefix and time for the whole run:
    // "collector::CurrentGesture" gives "collector::", and a name without "::" gives an empty
    // prefix.
    if (losses.untold == 0) {
        const std::size_t separator = name.rfind("::");
        losses.prefix = separator == std::string::npos ? std::string() : name.substr(0, separator + 2);
        losses.since = timestamp;
        if (reason == LossReason::SpoolNotWritable)
            qCDebug(vezDataCollection) << "The spool cannot take records; dropping them until it can";
        else
            qCDebug(vezDataCollection) << "Dropped a record of" << name.c_str() << "too large to keep";
    }
    ++losses.untold;
    ++losses.total;
    // The handler hears of the first drop in a run and then of each thousandth for that reason, so
    // a long outage does not call it for every record. It is given the sum over all reasons.
    if (lossHandler_ && (losses.untold == 1 || losses.total % 1000 == 0))
        lossHandler_(lostRecords());
}

bool DataCollectionWriter::hasUntoldLosses() const
{
    for (const Losses& losses : losses_)
        if (losses.untold > 0)
            return true;
    return false;
}

// Needs a current chunk. Each reason with untold drops becomes one record holding their number and
// the time of the first, and the result is true when none remain untold.
bool DataCollectionWriter::appendLostRecords(std::size_t memoryLimit)
{
    bool told = false;
    for (std::size_t reason = 0; reason < kLossReasons; ++reason) {
        Losses& losses = losses_[reason];
        if (losses.untold == 0)
            continue;
        picojson::object data;
        data["reason"] = picojson::value(std::string(lossReasonText(reason)));
        data["value"] = picojson::value(static_cast<double>(losses.untold));
        picojson::object record;
        record["data"] = picojson::value(std::move(data));
        record["eventName"] = picojson::value(losses.prefix + "DataLost");
        record["timestamp"] = picojson::value(uint64ToDecimalString(losses.since));
        // On refusal the counters are untouched, so nothing is forgotten: the same drops, with any
        // newer ones added, are told at the next attempt.
        if (!current_->append(picojson::value(std::move(record)).serialize(), memoryLimit))
            break;
        qCDebug(vezDataCollection) << losses.untold << "records were dropped:" << lossReasonText(reason);
        losses.told += losses.untold;
        losses.untold = 0;
        told = true;
    }
    if (told && lossHandler_)
        lossHandler_(lostRecords());
    return !hasUntoldLosses();
}

void DataCollectionWriter::retrySealedTails()
{
    // While a save runs, its thread is reading these chunks, so they must not be changed from
    // here.
    if (saving_)
        return;
    for (Sealed& sealed : unsaved_)
        sealed.chunk->retryTail();
}

// Without an open session the callback runs before this returns; otherwise it runs later, from
// takeFinishedSave or from a queued request that finds the session closed.
void DataCollectionWriter::openCollectionFile(const QString& directory, SaveCallback done)
{
    if (!recording_ || sessionId_.empty()) {
        done({false, QStringLiteral("No data collection session is open; nothing was stored.")});
        return;
    }
    // A save takes whole sealed chunks, so this fixes which records it includes; later ones go to
    // a new chunk.
    sealCurrent();
    pendingSaves_.push_back({cleanDirectory(directory), std::move(done)});
    if (!saving_)
        startNextSave();
}

void DataCollectionWriter::startNextSave()
{
    if (pendingSaves_.empty())
        return;
    PendingSave request = std::move(pendingSaves_.front());
    pendingSaves_.erase(pendingSaves_.begin());
    // A queued request may have waited while the session ended, so the check made when it was
    // queued is repeated.
    if (!recording_ || sessionId_.empty()) {
        request.done({false, QStringLiteral("No data collection session is open; nothing was stored.")});
        startNextSave();
        return;
    }
    // Assigning to a std::thread that is still joinable would end the program. The previous save
    // has handed over its result by now, so the wait is short.
    if (saveThread_.joinable())
        saveThread_.join();
    // Has to come before saving_ is set, since retrySealedTails does nothing while a save is
    // running.
    retrySealedTails();
    saving_ = true;

    // One document per run of records from one armband.
    struct Document {
        std::pair<std::string, std::string> frame;
        std::vector<std::shared_ptr<RecordChunk>> chunks;
    };
    std::vector<Document> documents;
    for (std::size_t i = 0; i < unsaved_.size(); ++i) {
        const Sealed& sealed = unsaved_[i];
        // Only neighbours are compared, so the order of recording is kept: chunks from armbands A,
        // A, B, A give three documents, not two.
        if (i == 0 || sealed.macAddress != unsaved_[i - 1].macAddress
            || sealed.firmwareVersion != unsaved_[i - 1].firmwareVersion)
            documents.push_back({documentFrame(sealed.macAddress, sealed.firmwareVersion), {}});
        documents.back().chunks.push_back(sealed.chunk);
    }
    // A save with nothing unsaved still writes one file, with an empty data array, so the user
    // gets a result for the request.
    if (documents.empty())
        documents.push_back({documentFrame(macAddress_, firmwareVersion_), {}});

    const QString sessionId = QString::fromStdString(sessionId_);
    auto done = std::make_shared<SaveCallback>(std::move(request.done));
    auto* notifier = static_cast<DataCollectionSaveNotifier*>(notifier_);
    // The thread works on copies made here, and the copied documents share ownership of their
    // chunks, so a reset on the main thread cannot free what is being written.
    saveThread_ = std::thread([this, notifier, directory = request.directory, sessionId, documents, done]() mutable {
        SaveResult result(true, QString());
        std::vector<std::shared_ptr<RecordChunk>> saved;
        for (const Document& document : documents) {
            const SaveResult one =
                writeResultFile(directory, sessionId, document.frame.first, document.frame.second, document.chunks);
            // The outcome is that of the last document tried. If the second of three fails, the
            // message is its error, paths holds the first file, and saved holds only the first
            // document's chunks.
            result.ok = one.ok;
            result.pathOrMessage = one.pathOrMessage;
            if (!one.ok)
                break;
            result.paths.append(one.pathOrMessage);
            saved.insert(saved.end(), document.chunks.begin(), document.chunks.end());
        }
        {
            // The result is stored before the signal is emitted, as the slot looks for it in
            // finished_.
            std::lock_guard<std::mutex> lock(finishedMutex_);
            finished_.push_back({std::move(saved), std::move(result), std::move(done)});
        }
        Q_EMIT notifier->finished();
    });
}

void DataCollectionWriter::takeFinishedSave()
{
    std::vector<FinishedSave> finished;
    {
        std::lock_guard<std::mutex> lock(finishedMutex_);
        // The list is taken out under the lock and handled after it is released, so callbacks do
        // not run with the mutex held.
        finished.swap(finished_);
    }
    for (FinishedSave& save : finished) {
        saving_ = false;
        // Files written stay written, also when a later one of the same save
        // failed; what they hold is not saved again, nor are the drops their
        // DataLost records tell still unsaved.
        for (const Sealed& sealed : unsaved_) {
            if (std::find(save.saved.begin(), save.saved.end(), sealed.chunk) == save.saved.end())
                continue;
            // Runs before the entries are erased, since toldLost lives in them. With 5 drops told
            // when the chunk was sealed and 2 more since, saved becomes 5 and 2 stay unsaved; max
            // keeps a smaller count from lowering it.
            for (std::size_t reason = 0; reason < kLossReasons; ++reason)
                losses_[reason].saved = std::max(losses_[reason].saved, sealed.toldLost[reason]);
        }
        for (const auto& chunk : save.saved)
            unsaved_.erase(std::remove_if(unsaved_.begin(), unsaved_.end(),
                                          [&](const Sealed& sealed) { return sealed.chunk == chunk; }),
                           unsaved_.end());
        (*save.done)(save.result);
    }
    startNextSave();
}

void DataCollectionWriter::recordEvent(std::uint64_t timestamp, const std::string& name)
{
    // An event without a value of its own is stored with the value true, so it has the same shape
    // as the others.
    if (recording_)
        appendRecord(timestamp, name, valueObject(picojson::value(true)), logActions_);
}

void DataCollectionWriter::recordBoolEvent(std::uint64_t timestamp, const std::string& name, bool value)
{
    if (recording_)
        appendRecord(timestamp, name, valueObject(picojson::value(value)), logActions_);
}

void DataCollectionWriter::recordIntEvent(std::uint64_t timestamp, const std::string& name, int value)
{
    if (recording_)
        appendRecord(timestamp, name, valueObject(picojson::value(static_cast<double>(value))), logActions_);
}

void DataCollectionWriter::recordUint64Event(std::uint64_t timestamp, const std::string& name, std::uint64_t value)
{
    // Stored as decimal text, for the same reason as the timestamp: large values would lose digits
    // as a double.
    if (recording_)
        appendRecord(timestamp, name, valueObject(picojson::value(uint64ToDecimalString(value))), logActions_);
}

void DataCollectionWriter::recordStringEvent(std::uint64_t timestamp, const std::string& name,
                                             const std::string& value)
{
    if (recording_)
        appendRecord(timestamp, name, valueObject(picojson::value(value)), logActions_);
}

void DataCollectionWriter::recordStringListEvent(std::uint64_t timestamp, const std::string& name,
                                                 const std::vector<std::string>& value)
{
    if (!recording_)
        return;
    picojson::array list;
    for (const std::string& text : value)
        list.push_back(picojson::value(text));
    appendRecord(timestamp, name, valueObject(picojson::value(std::move(list))), logActions_);
}

void DataCollectionWriter::recordMapEvent(std::uint64_t timestamp, const std::string& name,
                                          const std::map<std::string, std::string>& value)
{
    if (!recording_)
        return;
    picojson::object map;
    for (const auto& entry : value)
        map[entry.first] = picojson::value(entry.second);
    appendRecord(timestamp, name, valueObject(picojson::value(std::move(map))), logActions_);
}

void DataCollectionWriter::recordMotionEvent(std::uint64_t timestamp, const std::string& name, int type,
                                             std::uint8_t direction, std::uint8_t count)
{
    if (!recording_)
        return;
    picojson::object motion;
    motion["count"] = picojson::value(static_cast<double>(count));
    motion["direction"] = picojson::value(static_cast<double>(direction));
    // Type 0 is the only one with a name; any other type is recorded with an empty text.
    motion["type"] = picojson::value(std::string(type == 0 ? "tap" : ""));
    appendRecord(timestamp, name, valueObject(picojson::value(std::move(motion))), logActions_);
}

void DataCollectionWriter::recordQuaternionEvent(std::uint64_t timestamp, const std::string& name, float x, float y,
                                                 float z, float w)
{
    if (!recording_)
        return;
    // The components are direct members of "data", without the "value" wrapper that scalar events
    // use. Vectors follow the same form.
    picojson::object q;
    q["w"] = jsonNumber(w);
    q["x"] = jsonNumber(x);
    q["y"] = jsonNumber(y);
    q["z"] = jsonNumber(z);
    appendRecord(timestamp, name, picojson::value(std::move(q)), logImu_);
}

void DataCollectionWriter::recordVectorEvent(std::uint64_t timestamp, const std::string& name, float x, float y,
                                             float z)
{
    if (!recording_)
        return;
    picojson::object v;
    v["x"] = jsonNumber(x);
    v["y"] = jsonNumber(y);
    v["z"] = jsonNumber(z);
    appendRecord(timestamp, name, picojson::value(std::move(v)), logImu_);
}

void DataCollectionWriter::recordEmgEvent(std::uint64_t timestamp, const std::string& name,
                                          const std::array<std::int8_t, 8>& emg)
{
    // Samples are written as signed numbers from -128 to 127, in array order.
    if (recording_)
        appendRecord(timestamp, name, valueObject(integerArray(emg)), logEmg_);
}

void DataCollectionWriter::recordFeatureVectorEvent(std::uint64_t timestamp, const std::string& name,
                                                    const std::array<std::uint16_t, 8>& fv, const std::string& key,
                                                    std::uint8_t keyValue)
{
    if (!recording_)
        return;
    picojson::object data;
    data["value"] = integerArray(fv);
    // The caller's key stands beside "value", so it must be a different name, or it would replace
    // the array.
    data[key] = picojson::value(static_cast<double>(keyValue));
    appendRecord(timestamp, name, picojson::value(std::move(data)), logFv_);
}

void DataCollectionWriter::recordMpfEvent(std::uint64_t timestamp, const std::string& name,
                                          const std::array<float, 8>& mpf)
{
    // Shares its echo switch with the feature vectors, so both are printed or neither is.
    if (recording_)
        appendRecord(timestamp, name, valueObject(numberArray(mpf.data(), mpf.size())), logFv_);
}

#include "DataCollectionWriter.moc"
