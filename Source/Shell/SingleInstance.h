#pragma once

// One editor per user, and a way for a second start to reach the first.
//
// A second start of the editor (a preset or backup opened from the file
// manager while the editor is open, or the menu entry clicked again) hands its
// file to the running editor and ends; the running editor comes to the front
// and asks before it does anything with the file.
//
// The framework's own single-instance rule does not do this on Linux: its lock
// is one file in /var/tmp for the whole machine (a second user's editor would
// end at once, without a word) and it never passes the command line on. So
// the editor keeps its own, per user, next to the unit locks:
//
//   <folder>/editor-instance.lock   flock()ed by the running editor; the kernel
//                                   drops it when the editor ends or crashes
//   <folder>/editor-instance.sock   a Unix socket the running editor listens on
//
// <folder> is private to the user (0700, checked); a connection is only
// listened to when it comes from a process of the same user. A message is one
// short text (a file's absolute path, or nothing for "come to the front"),
// read with a bound on its size and on the time it takes, and answered with
// one byte: taken, or not taken (the editor has too many files waiting).
// Nothing a sender or the system does makes the listener spin: a failing
// accept or a socket in error is met with a pause, not a retry at once.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace KarvellMk2
{

class SingleInstance
{
public:
    enum class Role
    {
        First,       // this is the editor: it holds the lock and listens
        Second,      // another editor of this user runs: hand it over and end
        Unavailable  // no private folder to keep the lock in: run alone, unguarded
    };

    struct Timings
    {
        std::chrono::milliseconds readLimit { 1000 };      // a sender has this long to say its piece
        std::chrono::milliseconds connectLimit { 2000 };   // a second start waits this long for the first to listen
        std::chrono::milliseconds takeOverLimit { 15000 }; // ... and this long for an ending first to let go of the lock
        std::chrono::milliseconds acceptPause { 200 };     // the listener rests this long after a failed accept
    };

    // How a hand-over went.
    enum class Delivery
    {
        Taken,    // the first has the message
        NotTaken, // the first heard it but cannot take it (too many files waiting)
        NoAnswer  // nobody listened or confirmed in time
    };

    static constexpr size_t maxMessageSize = 4096;

    // Called on the listening thread with each message received; the caller
    // posts it on. Never called once the object is destroyed.
    using MessageHandler = std::function<void (const std::string&)>;
    // The same, answering whether the message was taken: false tells the
    // sender it was not.
    using MessageTaker = std::function<bool (const std::string&)>;

    // `folder` empty: the user's runtime folder shared with the unit locks.
    explicit SingleInstance (std::string folder = {});
    SingleInstance (std::string folder, Timings timings);
    ~SingleInstance();

    SingleInstance (const SingleInstance&) = delete;
    SingleInstance& operator= (const SingleInstance&) = delete;

    // Takes the lock without waiting. As the first, starts listening and hands
    // each message to `onMessage`.
    Role claim (MessageHandler onMessage);
    Role claimTaking (MessageTaker onMessage);

    // From a second start whose hand-over found nobody listening: the first
    // is ending, so this waits (up to takeOverLimit) for it to let go of the
    // lock and takes it. Second when it still holds the lock after that.
    Role takeOverWhenFirstEnds (MessageTaker onMessage);

    // From a second start: gives the running editor `message`. False when
    // nobody took it in time (the first is still starting, or has just ended),
    // or the first could not take it.
    bool sendToFirst (const std::string& message) const;
    Delivery deliverToFirst (const std::string& message) const;

    // Hears nothing more but keeps the lock (the editor is ending: a second
    // start then waits for it to end and takes over, rather than hand a file
    // to an editor that will never open it).
    void stopListening();

    const std::string& getFolder() const noexcept { return folder; }

private:
    void listen();
    void receiveFrom (int client);
    bool pause (std::chrono::milliseconds time); // false when woken to stop

    std::string folder;
    Timings timings;
    MessageTaker handler;
    int lockFd = -1;
    int listenFd = -1;
    int wakePipe[2] { -1, -1 };
    std::thread listener;
};

} // namespace KarvellMk2
