/*
 * Checks a git bundle's pack while its bytes stream through. BundlePackChecker reads the header
 * lines, then feeds the pack to PackHash. It holds back the last checksum-sized bytes in m_tail,
 * and at the end compares them with the hash of everything before. BackgroundPackChecker runs the
 * same checker on its own thread behind a queue of at most four pieces. bundlePackProblem drives
 * it over a file in 1 MiB reads. The per-thread OpenSSL state is released when each hashing thread
 * finishes.
 */
#include "bundleintegrity.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

QString damaged()
{
    return QCoreApplication::translate("arklet::GitError", "The bundle file is incomplete or damaged.");
}

constexpr qsizetype packSignatureSize = 4; // "PACK"
constexpr qint64 packHeaderSize = 12; // "PACK", version, object count

} // namespace

PackHash::PackHash(QCryptographicHash::Algorithm algorithm)
    : m_context(EVP_MD_CTX_new())
{
    // Any algorithm other than Sha256 gives SHA-1.
    const EVP_MD *digest = algorithm == QCryptographicHash::Sha256 ? EVP_sha256() : EVP_sha1();
    if (!m_context || EVP_DigestInit_ex(m_context, digest, nullptr) != 1)
        qFatal("OpenSSL could not start a hash");
}

PackHash::~PackHash()
{
    EVP_MD_CTX_free(m_context);
}

void PackHash::addData(QByteArrayView data)
{
    if (!data.isEmpty())
        EVP_DigestUpdate(m_context, data.data(), size_t(data.size()));
}

QByteArray PackHash::result()
{
    // The buffer is sized for the largest digest, then trimmed to the real length: 20 bytes for
    // SHA-1 and 32 for SHA-256.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context, reinterpret_cast<unsigned char *>(digest.data()), &length);
    digest.resize(qsizetype(length));
    return digest;
}

void BundlePackChecker::addData(QByteArrayView piece)
{
    // addHeader advances the piece through its reference. When the blank line ends the header, the
    // rest of the same piece falls through to addPack in the same call.
    if (m_phase == Phase::signature || m_phase == Phase::header)
        addHeader(piece);
    if (m_phase == Phase::pack && !piece.isEmpty())
        addPack(piece);
}

void BundlePackChecker::addHeader(QByteArrayView &piece)
{
    // The header is text lines up to the first empty one; a cut inside it leaves no empty line.
    while (!piece.isEmpty()) {
        const qsizetype end = piece.indexOf('\n');
        if (end < 0) {
            m_line += piece;
            piece = {};
            return;
        }
        m_line += piece.first(end + 1);
        piece = piece.sliced(end + 1);
        if (m_phase == Phase::signature) {
            // The first line must match one of the two signatures exactly. Otherwise the phase
            // becomes broken, and addData then ignores every later piece.
            if (m_line != "# v2 git bundle\n" && m_line != "# v3 git bundle\n") {
                m_phase = Phase::broken;
                piece = {};
                return;
            }
            m_phase = Phase::header;
        } else if (m_line == "\n") {
            // The hash is created only here, once any "@object-format=sha256" line has set the
            // algorithm.
            m_phase = Phase::pack;
            m_hash.emplace(m_algorithm);
            m_line.clear();
            return;
        } else if (m_line == "@object-format=sha256\n") {
            m_algorithm = QCryptographicHash::Sha256;
        }
        m_line.clear();
    }
}

void BundlePackChecker::addPack(QByteArrayView piece)
{
    if (m_packStart.size() < packSignatureSize)
        m_packStart += piece.first(std::min(piece.size(), packSignatureSize - m_packStart.size()));
    m_packSize += piece.size();
    const qsizetype checksumSize = QCryptographicHash::hashLength(m_algorithm);
    // With SHA-1, a 100-byte piece hashes the old tail and 80 bytes, and keeps the last 20. A
    // 5-byte piece makes the tail 25 bytes, hashes its first 5, and keeps 20.
    if (piece.size() >= checksumSize) {
        m_hash->addData(m_tail);
        m_hash->addData(piece.first(piece.size() - checksumSize));
        m_tail = piece.last(checksumSize).toByteArray();
        return;
    }
    m_tail += piece;
    const qsizetype spare = m_tail.size() - checksumSize;
    if (spare > 0) {
        m_hash->addData(QByteArrayView(m_tail).first(spare));
        m_tail.remove(0, spare);
    }
}

QString BundlePackChecker::problem()
{
    if (m_phase != Phase::pack)
        return damaged();
    const qint64 checksumSize = QCryptographicHash::hashLength(m_algorithm);
    // A pack needs at least its 12-byte header plus the checksum, which is 32 bytes for SHA-1.
    if (m_packSize < packHeaderSize + checksumSize || m_packStart != "PACK")
        return damaged();
    // The held-back tail is the checksum, so it must equal the hash of everything before it.
    if (m_hash->result() != m_tail)
        return damaged();
    return {};
}

namespace {
// Pieces waiting for the hashing thread; with the download's 1 MiB pieces this bounds the memory held.
constexpr std::size_t waitingPieces = 4;
} // namespace

BackgroundPackChecker::BackgroundPackChecker()
    : m_thread([this] { run(); })
{ }

BackgroundPackChecker::~BackgroundPackChecker()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        // Dropping the queued pieces lets the thread stop without hashing them.
        m_pieces.clear(); // nobody asks for the result any more
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundPackChecker::addData(QByteArrayView piece)
{
    if (piece.isEmpty())
        return;
    std::unique_lock lock(m_mutex);
    // The caller is held back until fewer than four pieces wait, which limits the memory used when
    // hashing falls behind.
    m_changed.wait(lock, [this] { return m_pieces.size() < waitingPieces; });
    QByteArray copy;
    if (!m_spare.empty()) {
        copy = std::move(m_spare.back());
        m_spare.pop_back();
    }
    // The copy is made outside the lock, so the hashing thread can keep taking pieces meanwhile.
    lock.unlock();
    copy.resize(piece.size());
    std::memcpy(copy.data(), piece.data(), size_t(piece.size()));
    lock.lock();
    m_pieces.push_back(std::move(copy));
    lock.unlock();
    m_changed.notify_all();
}

QString BackgroundPackChecker::problem()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
    // Joining first means every queued piece is hashed and m_checker is no longer touched by the
    // thread when its result is read.
    if (m_thread.joinable())
        m_thread.join();
    return m_checker.problem();
}

void BackgroundPackChecker::run()
{
    for (;;) {
        std::unique_lock lock(m_mutex);
        // The thread exits only when the object is closed and no piece is left.
        m_changed.wait(lock, [this] { return !m_pieces.empty() || m_closed; });
        if (m_pieces.empty()) {
            lock.unlock();
            OPENSSL_thread_stop(); // the thread's own OpenSSL state, such as its error queue
            return;
        }
        QByteArray piece = std::move(m_pieces.front());
        m_pieces.pop_front();
        lock.unlock();
        // The notification wakes an addData call that is waiting for room in the queue.
        m_changed.notify_all();
        m_checker.addData(piece);
        lock.lock();
        // At most five hashed buffers are kept for reuse; any others are freed.
        if (m_spare.size() < waitingPieces + 1)
            m_spare.push_back(std::move(piece));
    }
}

QString bundlePackProblem(const QString &bundlePath)
{
    QFile file(bundlePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return file.errorString();
    // This runs on pool threads, which may outlive the application's use of OpenSSL; their OpenSSL state
    // goes with the check.
    const auto stop = qScopeGuard([] { OPENSSL_thread_stop(); });
    BundlePackChecker checker;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        // A read error ends the check with the file's error text, instead of a verdict on partial
        // bytes.
        if (read < 0)
            return file.errorString();
        if (read == 0)
            break;
        checker.addData(QByteArrayView(buffer.constData(), read));
    }
    // At end of file, the checker decides whether everything read forms a whole bundle.
    return checker.problem();
}

} // namespace arklet
