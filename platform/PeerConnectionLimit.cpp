/*
 * Counts the open connections of each peer uid under one mutex. A uid is refused once it holds
 * perUser connections, and uids marked exempt are never counted.
 */
#include "platform/PeerConnectionLimit.h"

namespace platform {

PeerConnectionLimit::PeerConnectionLimit(int perUser) : perUser_(perUser) {}

void PeerConnectionLimit::Exempt(uid_t uid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    exempt_.insert(uid);
}

bool PeerConnectionLimit::Enter(uid_t uid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (exempt_.count(uid) != 0) {
        return true;
    }
    int& held = held_[uid];
    if (held >= perUser_) {
        // operator[] has just created this entry. With perUser 0 it would stay at 0, so it is
        // erased again to keep held_ to uids that hold connections.
        if (held == 0) {
            held_.erase(uid);
        }
        return false;
    }
    ++held;
    return true;
}

void PeerConnectionLimit::Leave(uid_t uid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = held_.find(uid);
    if (it == held_.end()) {
        return;  // exempt
    }
    if (--it->second <= 0) {
        held_.erase(it);
    }
}

}  // namespace platform
