#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the download tests: answers each path with
// a prepared response (with or without Content-Length, short, failing, or stalling
// halfway, endless or trickling) and records the requests. Listens on loopback only and stops with
// the object.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sonomorph::test {

struct HttpResponse {
    HttpResponse(int status = 200, std::string body = {}, bool sendLength = true,
                 std::optional<uint64_t> declaredLength = {}, std::optional<size_t> stallAfter = {})
        : status(status),
          body(std::move(body)),
          sendLength(sendLength),
          declaredLength(declaredLength),
          stallAfter(stallAfter) {}

    int status = 200;
    std::string body;
    /// Send a Content-Length header.
    bool sendLength = true;
    /// The announced length when it differs from the body (a short body).
    std::optional<uint64_t> declaredLength;
    /// Send only this many body bytes, then hold the connection until the client
    /// leaves or the server stops (at most 20 s).
    std::optional<size_t> stallAfter;
    /// Repeat the body without end (until the client leaves, the server stops, or 60 s).
    bool endless = false;
    /// Send the body `trickleBytes` at a time with this pause between (0: at once).
    std::chrono::milliseconds trickleEvery{0};
    size_t trickleBytes = 2;

    /// `chunk` over and over, as fast as the client reads, with no length announced.
    static HttpResponse endlessBody(std::string chunk) {
        HttpResponse r(200, std::move(chunk), false);
        r.endless = true;
        return r;
    }
    /// `body` (its length announced), `bytes` at a time every `every`.
    static HttpResponse trickle(std::string body, size_t bytes, std::chrono::milliseconds every) {
        HttpResponse r(200, std::move(body));
        r.trickleBytes = bytes;
        r.trickleEvery = every;
        return r;
    }
};

struct HttpRequest {
    std::string path;
    std::string userAgent;
    std::string cacheControl;
};

class HttpServer {
  public:
    HttpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~HttpServer() {
        stopping_ = true;
        stallCv_.notify_all();
        acceptor_.join();
        std::vector<std::thread> connections;
        {
            const std::lock_guard lock(mutex_);
            connections.swap(connections_);
        }
        for (auto& t : connections) t.join();
        ::close(listener_);
    }

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    void serve(const std::string& path, HttpResponse response) {
        const std::lock_guard lock(mutex_);
        routes_[path] = std::move(response);
    }

    std::vector<HttpRequest> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

    /// Waits until a stalling response has sent its part; false after `timeout`.
    bool waitForStall(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return stallCv_.wait_for(lock, timeout, [this] { return stalls_ > 0; });
    }

    /// Connections that ended while stalled because the client went away.
    int clientsLeftWhileStalled() const { return leftWhileStalled_; }
    /// Endless or trickling answers the client broke off.
    int clientsLeftWhileStreaming() const { return leftWhileStreaming_; }

  private:
    void acceptLoop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const std::lock_guard lock(mutex_);
            connections_.emplace_back([this, client] {
                handle(client);
                ::close(client);
            });
        }
    }

    static bool sendAll(int fd, const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    static std::string header(const std::string& head, const std::string& name) {
        size_t pos = 0;
        while ((pos = head.find("\r\n", pos)) != std::string::npos) {
            pos += 2;
            const size_t colon = head.find(':', pos);
            const size_t end = head.find("\r\n", pos);
            if (colon == std::string::npos || colon > end) continue;
            std::string key = head.substr(pos, colon - pos);
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (key == name) {
                std::string value = head.substr(colon + 1, end - colon - 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                return value;
            }
        }
        return {};
    }

    void handle(int client) {
        std::string head;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
            if (stopping_ || std::chrono::steady_clock::now() > deadline) return;
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            head.append(buffer, static_cast<size_t>(n));
        }
        const size_t space = head.find(' ');
        const size_t space2 = head.find(' ', space + 1);
        if (space == std::string::npos || space2 == std::string::npos) return;
        HttpRequest request{head.substr(space + 1, space2 - space - 1), header(head, "user-agent"),
                            header(head, "cache-control")};
        const std::string path = request.path.substr(0, request.path.find('?'));
        HttpResponse response;
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
            const auto route = routes_.find(path);
            if (route == routes_.end()) {
                response.status = 404;
                response.body = "not found";
            } else {
                response = route->second;
            }
        }
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\n";
        if (response.sendLength)
            out += "Content-Length: " +
                   std::to_string(response.declaredLength.value_or(response.body.size())) + "\r\n";
        out += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        const bool streamed = response.endless || response.trickleEvery.count() > 0;
        const size_t bodyBytes =
            streamed ? 0 : std::min(response.body.size(), response.stallAfter.value_or(SIZE_MAX));
        out.append(response.body, 0, bodyBytes);
        if (!sendAll(client, out.data(), out.size())) return;
        if (streamed) {
            stream(client, response);
            return;
        }
        if (!response.stallAfter) {
            ::shutdown(client, SHUT_WR);
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            ++stalls_;
        }
        stallCv_.notify_all();
        // Held open until the client gives up on it (or the test ends).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[256];
            if (::recv(client, buffer, sizeof buffer, 0) <= 0) {
                ++leftWhileStalled_;
                return;
            }
        }
    }

    /// Sends an endless or trickling body until it ends, the client leaves or the
    /// server stops; never longer than 60 s.
    void stream(int client, const HttpResponse& response) {
        const std::string& body = response.body;
        if (body.empty()) return;
        const size_t piece = response.trickleEvery.count() > 0 ? response.trickleBytes : 65536;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        uint64_t sent = 0;
        std::string chunk;
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
            if (!response.endless && sent >= body.size()) break;
            const size_t want =
                response.endless ? piece : std::min<uint64_t>(piece, body.size() - sent);
            chunk.clear();
            for (size_t i = 0; i < want; ++i) chunk += body[(sent + i) % body.size()];
            pollfd p{client, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) {
                ++leftWhileStreaming_;
                return;
            }
            sent += chunk.size();
            for (auto pause = response.trickleEvery; pause.count() > 0 && !stopping_;
                 pause -= std::chrono::milliseconds(10))
                std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(10)));
        }
        ::shutdown(client, SHUT_WR);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable stallCv_;
    int stalls_ = 0;
    std::atomic<int> leftWhileStalled_{0};
    std::atomic<int> leftWhileStreaming_{0};
    std::map<std::string, HttpResponse> routes_;
    std::vector<HttpRequest> requests_;
    std::vector<std::thread> connections_;
};

}  // namespace sonomorph::test
