// The session store of an environment: the TLS sessions its connections received, under the
// peer id of their server, at most `capacity` of them, the least recently used dropped first.
// Safe for concurrent use by the environment's connections.
#pragma once

#include <list>
#include <mutex>
#include <string>
#include <utility>

#include <openssl/ssl.h>

namespace vaskit_ssl {

class SessionStore {
  public:
    explicit SessionStore(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}
    ~SessionStore();
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // Takes over `session` (one reference) under `peerId`, replacing an older one.
    void put(const std::string& peerId, SSL_SESSION* session);
    // A new reference to the resumable, unexpired session of `peerId`, or null.
    SSL_SESSION* get(const std::string& peerId);

  private:
    size_t capacity_;
    std::mutex mutex_;
    std::list<std::pair<std::string, SSL_SESSION*>> sessions_; // most recent first
};

} // namespace vaskit_ssl
