// The session store of an environment, by peer id, least recently used dropped first.
#include "platform/vaskit/ssl/session_store.h"

#include <ctime>

namespace vaskit_ssl {

SessionStore::~SessionStore() {
    // Each entry owns one reference, which ends with the store.
    for (auto& entry : sessions_)
        SSL_SESSION_free(entry.second);
}

void SessionStore::put(const std::string& peerId, SSL_SESSION* session) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
        if (it->first == peerId) {
            SSL_SESSION_free(it->second);
            sessions_.erase(it);
            // The erase has invalidated the iterator, so the loop must stop; a peer id has at most
            // one entry.
            break;
        }
    sessions_.emplace_front(peerId, session);
    // The capacity is at least 1, so the entry just added is not the one dropped.
    while (sessions_.size() > capacity_) {
        SSL_SESSION_free(sessions_.back().second);
        sessions_.pop_back();
    }
}

SSL_SESSION* SessionStore::get(const std::string& peerId) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->first != peerId)
            continue;
        SSL_SESSION* session = it->second;
        // Time 1000 with timeout 300 ends at 1300: still given out at 1300, dropped at 1301.
        long end = SSL_SESSION_get_time(session) + SSL_SESSION_get_timeout(session);
        if (SSL_SESSION_is_resumable(session) != 1 || end < time(nullptr)) {
            SSL_SESSION_free(session);
            sessions_.erase(it);
            return nullptr;
        }
        sessions_.splice(sessions_.begin(), sessions_, it);
        // The caller's own reference keeps the session alive even if another thread drops the
        // entry; the caller frees it.
        SSL_SESSION_up_ref(session);
        return session;
    }
    return nullptr;
}

} // namespace vaskit_ssl
