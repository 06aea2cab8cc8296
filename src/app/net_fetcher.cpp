/*
 * Performs one HTTP GET through Qt Network, running a private QEventLoop on the calling thread
 * until the reply finishes. Body chunks arrive in the readyRead handler, where they are counted,
 * checked against the size limit and passed to the caller's block. A timer firing every 50 ms
 * polls the caller's carryOn flag, the total-time limit and the low-speed watch. Every stop aborts
 * the reply, and its finished signal ends the loop. Afterwards the Qt error and the HTTP status
 * are mapped onto the FetchResult: timeouts and connection faults set readFailed, while status
 * errors and stops leave the caller to judge from status and received.
 */
#include "app/net_fetcher.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <mutex>

#include "update/pad_file.h"

namespace sonomorph {

namespace {

/// Answers whose status says the download failed but the connection itself was fine.
bool httpStatusError(QNetworkReply::NetworkError error) {
    // The range covers Qt's content, protocol and server error codes; the two protocol codes left
    // out fall through to readFailed in fetch.
    return error >= QNetworkReply::ContentAccessDenied &&
           error <= QNetworkReply::UnknownServerError &&
           error != QNetworkReply::ProtocolUnknownError && error != QNetworkReply::ProtocolFailure;
}

}  // namespace

FetchResult TNetFetcher::fetch(const std::string& address, std::string_view userAgent,
                               const Block& block, const std::atomic<bool>* carryOn,
                               const FetchLimits& limits) {
    FetchResult result;
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    // A malformed or non-web address fails at once, before any network object is made.
    if (!isWebAddress(address) || !url.isValid()) {
        result.readFailed = true;
        return result;
    }
    // call_once turns on the system proxy settings a single time per process, even when several
    // worker threads fetch at once.
    static std::once_flag proxies;
    std::call_once(proxies, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });

    // The manager, request and loop live only for this call, so each call on any thread has its
    // own.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QString::fromUtf8(userAgent.data(), userAgent.size()));
    // The no-cache headers and the two cache attributes make the answer come from the network and
    // keep it out of Qt's cache.
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Redirects are followed at most 5 times, and never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);

    QEventLoop loop;
    const auto started = LowSpeedWatch::Clock::now();
    LowSpeedWatch lowSpeed(limits, started);
    // Bytes of non-2xx bodies count here too, so the low-speed watch sees a connection that is
    // still delivering.
    uint64_t arrived = 0;  // every body byte read, of any answer
    QNetworkReply* reply = manager.get(request);
    // Qt would otherwise keep an endless answer in memory between reads.
    reply->setReadBufferSize(256 * 1024);
    // Recomputed from the status on each readyRead, so the body of a redirect or error answer is
    // never handed to the block.
    bool success = true;  // the body so far is of a 2xx answer
    // Sets the given reason flag, marks the result stopped and aborts; the abort makes the reply
    // emit finished, which quits the loop.
    auto giveUp = [&](bool& why) {
        why = true;
        result.stopped = true;
        reply->abort();
    };
    auto status = [&] {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    // A length counts only when the server really sent a Content-Length header and it parses as a
    // number.
    auto announced = [&]() -> std::optional<uint64_t> {
        bool ok = false;
        const qulonglong length =
            reply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&ok);
        return ok && reply->hasRawHeader("Content-Length") ? std::optional<uint64_t>(length)
                                                           : std::nullopt;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const int code = status();
        success = code >= 200 && code < 300;
        // After a stop, later chunks are drained and dropped so none builds up.
        if (result.stopped) {
            reply->readAll();
            return;
        }
        const QByteArray bytes = reply->readAll();
        arrived += static_cast<uint64_t>(bytes.size());
        if (!success) return;
        const auto length = announced();
        // Subtracting from maxBytes keeps the sum from overflowing, since received never exceeds
        // it: with maxBytes 1000, received 900 and a 150-byte chunk, 150 > 100 gives tooLarge.
        if ((length && *length > limits.maxBytes) ||
            static_cast<uint64_t>(bytes.size()) > limits.maxBytes - result.received) {
            giveUp(result.tooLarge);
            return;
        }
        bool carry = false;
        // A block that throws counts as a refusal, so no exception reaches Qt's event loop.
        try {
            carry = block(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                          announced());
        } catch (...) {
            carry = false;
        }
        // A refusal by the block or a throwing block stops the transfer without setting any reason
        // flag.
        if (!carry) {
            result.stopped = true;
            reply->abort();
            return;
        }
        // received counts only the bytes the block accepted.
        result.received += static_cast<uint64_t>(bytes.size());
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (result.stopped || reply->isFinished()) return;
        if (carryOn && !carryOn->load()) {
            result.stopped = true;
            reply->abort();
            return;
        }
        const auto now = LowSpeedWatch::Clock::now();
        // The total time runs from the start of the call; the low-speed check uses every byte that
        // arrived.
        if (now - started >= limits.totalTime || lowSpeed.tooSlow(arrived, now))
            giveUp(result.timedOut);
    });
    watch.start(50);
    // A reply already finished before the loop starts needs no waiting.
    if (!reply->isFinished()) loop.exec();
    watch.stop();

    result.status = status();
    result.contentLength = announced();
    const QNetworkReply::NetworkError error = reply->error();
    // Order matters: a timeout fails even though the abort also set stopped, and a stop by the
    // caller or block is not read as a failure.
    if (result.timedOut) {
        result.readFailed = true;
    } else if (error == QNetworkReply::NoError || result.stopped) {
        // complete() tells the rest
    } else if (httpStatusError(error) && result.status != 0) {
        // the status says it
    } else if (error == QNetworkReply::RemoteHostClosedError && result.status != 0) {
        // a short body: incomplete, not broken
    } else {
        result.readFailed = true;
    }
    // Deleted here, while the local manager that made it still exists.
    delete reply;
    return result;
}

}  // namespace sonomorph
