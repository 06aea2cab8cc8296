/*
 * Fetches an address over http or https with libcurl, streaming the body chunk by chunk to the
 * caller's block and reporting the outcome in a FetchResult. Each fetch call makes its own easy
 * handle and passes a Transfer to two callbacks. onBody enforces the byte limit and forwards the
 * data, and onProgress polls the cancel flag. Every path that stops the transfer on purpose sets
 * result.stopped first, so the final switch on libcurl's code can tell a deliberate stop from a
 * failed read.
 */
#include "update/curl_fetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>

#include "update/pad_file.h"

namespace sonomorph {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

/// State shared with the write callback, which must not throw into libcurl.
struct Transfer {
    // handle lets onBody query the announced length; result is written by both callbacks and read
    // by fetch after curl_easy_perform returns.
    CURL* handle = nullptr;
    const TFetcher::Block* block = nullptr;
    FetchResult* result = nullptr;
    const std::atomic<bool>* carryOn = nullptr;
    uint64_t maxBytes = 0;
};

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Without a flag the transfer always goes on; a non-zero return makes libcurl abort with
    // CURLE_ABORTED_BY_CALLBACK.
    if (!transfer.carryOn || transfer.carryOn->load()) return 0;
    transfer.result->stopped = true;
    return 1;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    curl_off_t length = -1;
    std::optional<uint64_t> announced;
    // The announced length is queried on every chunk; -1 means the server gave none, and announced
    // then stays empty.
    if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length >= 0)
        announced = static_cast<uint64_t>(length);
    // received never exceeds maxBytes, so the subtraction cannot wrap: with maxBytes 1000 and 900
    // received, a 200-byte chunk is refused. Any return other than bytes ends libcurl with
    // CURLE_WRITE_ERROR.
    if (bytes > transfer.maxBytes - transfer.result->received) {
        transfer.result->tooLarge = transfer.result->stopped = true;
        return 0;
    }
    // Exceptions must not cross libcurl's C frames, so a throw from the block becomes a stop.
    try {
        if (!(*transfer.block)(std::string_view(data, bytes), announced)) {
            transfer.result->stopped = true;
            return 0;
        }
    } catch (...) {
        transfer.result->stopped = true;
        return 0;
    }
    transfer.result->received += bytes;
    return bytes;
}

}  // namespace

FetchResult TCurlFetcher::fetch(const std::string& address, std::string_view userAgent,
                                const Block& block, const std::atomic<bool>* carryOn,
                                const FetchLimits& limits) {
    FetchResult result;
    if (!isWebAddress(address)) {
        result.readFailed = true;
        return result;
    }
    static std::once_flag started;
    // curl_global_init is not thread-safe, so it runs once per process under call_once before any
    // handle is made.
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    curl_slist* rawHeaders = curl_slist_append(nullptr, "Cache-Control: no-cache");
    rawHeaders = rawHeaders ? curl_slist_append(rawHeaders, "Pragma: no-cache") : nullptr;
    const std::unique_ptr<curl_slist, ListDeleter> headers(rawHeaders);
    if (!handle || !headers) {
        result.readFailed = true;
        return result;
    }
    Transfer transfer{handle.get(), &block, &result, carryOn, limits.maxBytes};
    const std::string agent(userAgent);
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Both the first request and every redirect are limited to http and https, so a redirect
    // cannot switch to another scheme.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when fetch runs on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A stalled, trickling or endless server ends the transfer rather than hanging the
    // caller for ever; libcurl counts the low-speed time in whole seconds.
    const long totalMs = static_cast<long>(std::max<int64_t>(1, limits.totalTime.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalMs);
    // Connecting may take at most 30 s, or less when the whole transfer is allowed less.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(totalMs, 30000L));
    if (limits.lowSpeedBytes > 0) {
        // Rounded up to whole seconds: 1500 ms gives 2 s, and 0 ms is raised to 1 s.
        const auto seconds = (limits.lowSpeedTime.count() + 999) / 1000;
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                         static_cast<long>(std::min<uint64_t>(limits.lowSpeedBytes, LONG_MAX)));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::max<int64_t>(1, seconds)));
    }
    // The option takes a signed curl_off_t, so a larger maxBytes is left to onBody alone; when
    // set, a body announced as too long is refused before it is read.
    if (limits.maxBytes <= static_cast<uint64_t>(INT64_MAX))
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are off by default; without this, onProgress and its cancel check never
    // run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
        result.contentLength = static_cast<uint64_t>(length);
    switch (code) {
        case CURLE_OK:
        case CURLE_PARTIAL_FILE:         // a short body: incomplete, not broken
        case CURLE_HTTP_RETURNED_ERROR:  // the status says it
            break;
        case CURLE_FILESIZE_EXCEEDED:  // announced longer than allowed
            result.tooLarge = result.stopped = true;
            break;
        case CURLE_OPERATION_TIMEDOUT:  // too slow or too long
            result.readFailed = result.timedOut = true;
            break;
        case CURLE_WRITE_ERROR:
        case CURLE_ABORTED_BY_CALLBACK:
            // Both codes come from a callback refusing; when the callback set stopped, the
            // caller's own stop or limit is not reported as a read failure.
            result.readFailed = !result.stopped;
            break;
        default:
            result.readFailed = true;
    }
    return result;
}

}  // namespace sonomorph
