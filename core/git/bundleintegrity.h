#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct evp_md_ctx_st;

namespace arklet {

/// SHA-1 or SHA-256 through OpenSSL, which uses the processor's hashing instructions: more than twice as fast
/// as QCryptographicHash, which matters while a download of a large bundle waits for the hashing.
class PackHash
{
public:
    explicit PackHash(QCryptographicHash::Algorithm algorithm);
    ~PackHash();
    PackHash(const PackHash &) = delete;
    PackHash &operator=(const PackHash &) = delete;

    void addData(QByteArrayView data);
    QByteArray result();

private:
    evp_md_ctx_st *m_context;
};

/// Checks that the pack data of a git bundle is whole while its bytes go by, piece after piece, so that a
/// download is checked without reading the file again: a complete header ending in a blank line, pack data
/// that starts with "PACK", and a trailing checksum (SHA-1, or SHA-256 for bundles that say so) that
/// matches everything before it.
class BundlePackChecker
{
public:
    /// The next bytes of the bundle.
    void addData(QByteArrayView piece);
    /// Why the bytes given so far are not a whole bundle, or an empty text when they are. Call it once,
    /// after the last piece.
    QString problem();

private:
    void addHeader(QByteArrayView &piece);
    void addPack(QByteArrayView piece);

    enum class Phase { signature, header, pack, broken };
    Phase m_phase = Phase::signature;
    QByteArray m_line; // the header line read so far
    std::optional<PackHash> m_hash; // made when the pack starts, once the algorithm is known
    QCryptographicHash::Algorithm m_algorithm = QCryptographicHash::Sha1;
    QByteArray m_packStart; // the pack's first bytes, up to its signature's length
    QByteArray m_tail; // the last bytes so far, which may be the checksum and so are not hashed yet
    qint64 m_packSize = 0;
};

/// A BundlePackChecker that hashes on a thread of its own, so that the hashing runs beside the transfer
/// that hands the pieces over. Holds a few pieces at most: addData waits while they are all taken.
class BackgroundPackChecker
{
public:
    BackgroundPackChecker();
    ~BackgroundPackChecker();
    BackgroundPackChecker(const BackgroundPackChecker &) = delete;
    BackgroundPackChecker &operator=(const BackgroundPackChecker &) = delete;

    /// The next bytes of the bundle, copied.
    void addData(QByteArrayView piece);
    /// What BundlePackChecker::problem says, once every piece is hashed. Call it once, after the last piece.
    QString problem();

private:
    void run();

    BundlePackChecker m_checker;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_pieces;
    std::vector<QByteArray> m_spare; // hashed pieces' buffers, used again: fresh ones cost page faults
    bool m_closed = false;
    std::thread m_thread;
};

/// The same check over a bundle file. Reads the whole file; run it off the main thread.
QString bundlePackProblem(const QString &bundlePath);

} // namespace arklet
