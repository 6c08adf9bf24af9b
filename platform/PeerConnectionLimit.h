#pragma once

#include <map>
#include <mutex>
#include <set>
#include <sys/types.h>

namespace platform {

// The connections each peer user holds on one server at a time, bounded per
// user, so that a user who opens connections and sends nothing cannot take
// every place of a server from the other users. Users made exempt (root, the
// server's own user) are not counted: they could stop the server anyway.
// Thread-safe.
class PeerConnectionLimit {
public:
    explicit PeerConnectionLimit(int perUser);

    void Exempt(uid_t uid);
    int PerUser() const { return perUser_; }

    // Counts one more connection of uid; false, and nothing counted, when uid
    // holds perUser connections already.
    bool Enter(uid_t uid);
    // Ends a connection that Enter counted.
    void Leave(uid_t uid);

    // Enter and Leave for the life of the object.
    class Slot {
    public:
        Slot(PeerConnectionLimit& limit, uid_t uid) : limit_(limit), uid_(uid), held_(limit.Enter(uid)) {}
        ~Slot()
        {
            if (held_) {
                limit_.Leave(uid_);
            }
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        bool Held() const { return held_; }

    private:
        PeerConnectionLimit& limit_;
        uid_t uid_;
        bool held_;
    };

private:
    const int perUser_;
    std::mutex mutex_;
    std::set<uid_t> exempt_;
    std::map<uid_t, int> held_;
};

}  // namespace platform
